/*
 * ReportActions carries out the window's report commands through the print and PNG report modules
 * and the desktop opener, and reports back through two signals. warning carries a text, mostly
 * looked up in app_'s texts by key; finished follows every print and PNG command, however it
 * ended, but not showHelp. The PNG save path comes from chooseSavePath_, which defaults to a PNG
 * file dialog.
 */
#include "app/report_actions.h"

#include "app/configuration.h"
#include "app/desktop_open.h"
#include "app/mirvale_app.h"
#include "display/display_model.h"
#include "record/ecg_record.h"
#include "report/png_report.h"
#include "report/print_report.h"

#include <QFileDialog>
#include <QWidget>

#include <utility>

namespace mirvale {

namespace {

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

}  // namespace

std::filesystem::path suggestedPngReport(const std::filesystem::path& record)
{
    const std::string name = record.string();
    // The last four characters are dropped whatever they are, so "/d/A.ECG" gives "/d/A.png", and
    // a name shorter than four gives ".png".
    return name.substr(0, name.size() >= 4 ? name.size() - 4 : 0) + ".png";
}

ReportActions::ReportActions(CMirvaleApp& app, DisplayModel& model, const EcgRecord& record, int pngScale,
                             QWidget* window, ChooseSavePath chooseSavePath)
    : QObject(window),
      app_(app),
      model_(model),
      record_(record),
      pngScale_(pngScale),
      window_(window),
      chooseSavePath_(std::move(chooseSavePath))
{
    // The default dialog is parented to the window and returns an empty string when the user gives
    // up.
    if (!chooseSavePath_)
        chooseSavePath_ = [this](const QString& suggested) {
            return QFileDialog::getSaveFileName(window_, QString(), suggested, QStringLiteral("PNG Files (*.png)"));
        };
}

void ReportActions::printReport()
{
    // Printing into a PDF file proposes the recording's name, as the PNG report does.
    std::filesystem::path suggestedPdf = record_.path;
    // A PDF name is proposed only while a record is open; otherwise an empty path is passed.
    suggestedPdf.replace_extension(".pdf");
    std::string error;
    // Results other than NoRecord and Failed end silently.
    switch (PrintReport(window_, model_, {}, &error, record_.isOpen ? suggestedPdf : std::filesystem::path())) {
    case PrintResult::NoRecord:
        emit warning(qs(app_.textUtf8("openWave")));
        break;
    case PrintResult::Failed:
        emit warning(qs(error));
        break;
    default:
        break;
    }
    emit finished();
}

void ReportActions::savePngReport()
{
    // Without a record, the command is refused before any path is asked for.
    if (!model_.hasRecord()) {
        emit warning(qs(app_.textUtf8("openWave")));
        emit finished();
        return;
    }
    const QString path = chooseSavePath_(qs(suggestedPngReport(record_.path).string()));
    if (!path.isEmpty()) {
        PngReportOptions options;
        options.scale = pngScale_;
        // The font is set only when the program's resources hold MSYH.TTF; otherwise options keep
        // their default.
        if (const auto fontDir = app_.home().resourceDirFor("MSYH.TTF"))
            options.fontFile = qs((*fontDir / "MSYH.TTF").string());
        std::string error;
        // A PNG that was written is handed to the desktop; on failure, RenderPngReport's error
        // text becomes the warning.
        if (RenderPngReport(model_, path.toStdString(), options, &error))
            openInDesktop(path);
        else
            emit warning(qs(error));
    }
    emit finished();
}

void ReportActions::showHelp()
{
    const char* name = app_.m_language == kLanguageEnglish ? "Mirvale_EN.pdf" : "Mirvale_CN.pdf";
    const std::filesystem::path file = app_.home().resource(name);
    // An empty resource path or a missing file is reported, and no finished follows.
    if (file.empty() || !std::filesystem::exists(file)) {
        emit warning(qs(app_.textUtf8("helpLost")));
        return;
    }
    openInDesktop(qs(file.string()));
}

void ReportActions::openInDesktop(const QString& path)
{
    // When the desktop cannot open the file, its path is appended to the warning text.
    openWithDesktop(path, this, [this](const QString& file) { emit warning(qs(app_.textUtf8("cannotOpenFile")) + file); });
}

}  // namespace mirvale
