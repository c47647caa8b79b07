/*
 * Drives the export of the open recording. exportRecord checks that a record is open and asks the
 * chooser for a path, format and annotation choice; the default chooser is the Qt save dialog
 * built by chooseExport. start hands these, with the window's paging options and the verdict
 * texts, to mirvale::exportRecord on a worker thread. The worker sends whole-percent progress back
 * through runOnUiThread, and its callback returns false once stop_ is set by Cancel or the
 * destructor. When the worker is done it queues end on the UI thread, which joins it, closes the
 * progress dialog and emits finished.
 */
#include "app/export_actions.h"

#include "app/mirvale_app.h"
#include "display/display_model.h"
#include "record/ecg_record.h"
#include "review/page_scan.h"
#include "ui_thread/ui_thread.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressDialog>
#include <QWidget>

#include <utility>

namespace mirvale {

namespace {

QString qs(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// The rhythm texts the verdict annotations use, in the language shown. Taken on the UI thread:
// the worker never reads the dictionary.
std::map<std::string, std::string> verdictTexts(const CMirvaleApp& app)
{
    std::map<std::string, std::string> texts;
    // Looks up the keys RhythmAnalysis1 to RhythmAnalysis13; for example n = 1 gives the key
    // "RhythmAnalysis1".
    for (int n = 1; n <= 13; ++n) {
        const std::string key = "RhythmAnalysis" + std::to_string(n);
        texts[key] = app.textUtf8(key);
    }
    return texts;
}

}  // namespace

// replace_extension swaps an existing extension or adds one, so "a/rec.dat" becomes "a/rec.bdf".
// Only ExportFormat::Bdf gives ".bdf"; any other format gives ".edf".
std::filesystem::path suggestedExport(const std::filesystem::path& record, ExportFormat format)
{
    std::filesystem::path output = record;
    output.replace_extension(format == ExportFormat::Bdf ? ".bdf" : ".edf");
    return output;
}

std::optional<ExportChoice> chooseExport(QWidget* window, const CMirvaleApp& app, const QString& suggested)
{
    // Qt's own dialog, which takes a check box below its fields.
    QFileDialog dialog(window, qs(app.textUtf8("exportTitle")), suggested);
    dialog.setObjectName(QStringLiteral("exportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QString bdf = qs(app.textUtf8("exportBdf")) + QStringLiteral(" (*.bdf)");
    const QString edf = qs(app.textUtf8("exportEdf")) + QStringLiteral(" (*.edf)");
    dialog.setNameFilters({bdf, edf});
    // Preselects EDF only when the suggested name ends in ".edf" in any letter case; every other
    // suggestion starts with BDF selected.
    dialog.selectNameFilter(suggested.endsWith(QStringLiteral(".edf"), Qt::CaseInsensitive) ? edf : bdf);
    auto* annotate = new QCheckBox(qs(app.textUtf8("exportAnnotate")), &dialog);
    annotate->setObjectName(QStringLiteral("exportAnnotate"));
    // The check box is placed in the layout only when that layout is a QGridLayout; it then spans
    // a new bottom row across all columns.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(annotate, grid->rowCount(), 0, 1, grid->columnCount());
    // The name follows the file type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, bdf](const QString& filter) {
        dialog.setDefaultSuffix(filter == bdf ? QStringLiteral("bdf") : QStringLiteral("edf"));
    });
    // filterSelected fires only when the user changes the filter, so the suffix for the filter
    // selected at the start is set here.
    dialog.setDefaultSuffix(dialog.selectedNameFilter() == bdf ? QStringLiteral("bdf") : QStringLiteral("edf"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    ExportChoice choice;
    choice.path = dialog.selectedFiles().front();
    // A format that exportFormatFor finds in the typed file name wins over the selected filter.
    // The filter decides only when the name yields none.
    const auto named = exportFormatFor(choice.path.toStdString());
    choice.format = named ? *named : (dialog.selectedNameFilter() == bdf ? ExportFormat::Bdf : ExportFormat::Edf);
    choice.annotateVerdicts = annotate->isChecked();
    return choice;
}

ExportActions::ExportActions(CMirvaleApp& app, const DisplayModel& model, QWidget* window, ChooseExport choose)
    : QObject(window), app_(app), model_(model), window_(window), choose_(std::move(choose))
{
    // The default chooser reads window_ and app_ through this, so it is valid only while this
    // object lives.
    if (!choose_)
        choose_ = [this](const QString& suggested) { return chooseExport(window_, app_, suggested); };
}

ExportActions::~ExportActions()
{
    // Setting stop_ before the join makes the progress callback return false, so a running export
    // is asked to stop rather than run to its end.
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

QString ExportActions::text(const char* key) const
{
    return qs(app_.textUtf8(key));
}

void ExportActions::exportRecord()
{
    // running() stays true from the thread's start until end joins it, so a second request during
    // an export is ignored.
    if (running())
        return;
    const EcgRecord* record = model_.record();
    if (!record || !record->isOpen) {
        emit warning(text("openWave"));
        return;
    }
    const std::filesystem::path recording = record->path;
    // The suggestion always carries the BDF extension, which also makes the dialog start on the
    // BDF filter.
    const auto choice = choose_(qs(suggestedExport(recording, ExportFormat::Bdf).string()));
    if (!choice)
        return;
    start(recording, *choice);
}

void ExportActions::start(const std::filesystem::path& recording, const ExportChoice& choice)
{
    ExportOptions options;
    options.format = choice.format;
    options.annotateVerdicts = choice.annotateVerdicts;
    options.paging = scanOptionsOf(model_);  // the verdicts the window shows
    options.verdictTexts = verdictTexts(app_);

    // The range 0 to 100 matches the whole percentages the worker reports.
    auto* dialog = new QProgressDialog(text("exportProgress"), text("cancel"), 0, 100, window_);
    dialog->setObjectName(QStringLiteral("exportProgress"));
    dialog->setWindowModality(Qt::WindowModal);
    // With auto-close and auto-reset off, the dialog stays at 100 until end closes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    // Cancel only sets the flag; the worker sees it at its next progress call.
    connect(dialog, &QProgressDialog::canceled, this, [this] { stop_ = true; });
    progress_.show(dialog);
    progress_.setValue(0);

    // Cleared before each new worker starts; otherwise an earlier cancel would stop this export at
    // its first progress call.
    stop_ = false;
    const std::filesystem::path output = choice.path.toStdString();
    // The lambda captures copies of the paths and options, so they outlive this call. The QString
    // path is kept for the final message.
    worker_ = std::thread([this, recording, output, options, path = choice.path] {
        int shown = -1;
        const ExportOutcome outcome = mirvale::exportRecord(recording, output, options, [&](double done) {
            // Truncates the fraction to a percent, so 0.537 shows as 53. A UI update is queued
            // only when the percent changes, which means at most 101 updates per export.
            const int percent = static_cast<int>(done * 100);
            if (percent != shown) {
                shown = percent;
                runOnUiThread(this, [this, percent] { progress_.setValue(percent); });
            }
            return !stop_;
        });
        runOnUiThread(this, [this, outcome, path] { end(outcome, path); });
    });
}

void ExportActions::end(const ExportOutcome& outcome, const QString& path)
{
    // The worker has already queued this call as its last step, so the join returns promptly, and
    // running() turns false again.
    worker_.join();
    progress_.close();
    // A cancelled export ends quietly: no warning is shown and the text is empty.
    if (outcome.status == ExportStatus::Cancelled) {
        emit finished(false, QString());
        return;
    }
    if (outcome.status != ExportStatus::Ok) {
        const QString failed = text("exportFailed").arg(qs(outcome.message));
        emit warning(failed);
        emit finished(false, failed);
        return;
    }
    QStringList lines{text("exportDone").arg(path)};
    // When the scaling is not exact, the step in µV is reported with three decimals.
    if (!outcome.scaling.exact)
        lines << text("exportScaled").arg(outcome.scaling.stepUv(), 0, 'f', 3);
    if (outcome.paddingSamples > 0)
        lines << text("exportPadded").arg(outcome.paddingSamples);
    if (outcome.userNameReplaced)
        lines << text("exportNameReplaced");
    const QString summary = lines.join(QStringLiteral("\n\n"));
    // Not modal: the window stays usable while the message stands.
    auto* box = new QMessageBox(QMessageBox::Information, text("exportTitle"), summary, QMessageBox::Ok, window_);
    box->setObjectName(QStringLiteral("exportResult"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    emit finished(true, summary);
}

}  // namespace mirvale
