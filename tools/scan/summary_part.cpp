// The summary report's part of mirvale-scan: an offscreen Qt application for the fonts, the
// dictionary of the user's language, and the report.

#include "summary_part.h"

#include "app/mirvale_app.h"
#include "app/program_home.h"
#include "app/multi_language_support.h"
#include "app/records_listing.h"
#include "report/summary_report.h"

#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

extern "C" bool mirvaleWriteSummary(const mirvale::RecordReview* review, const std::filesystem::path* recordFile,
                                    const std::filesystem::path* out, std::string* error)
{
    using namespace mirvale;
    // No screen is needed; Qt's own chatter stays off standard error.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::cerr << "mirvale-scan: " << message.toStdString() << '\n';
    });
    static int argc = 1;
    static char name[] = "mirvale-scan";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QGuiApplication> application;
    if (!QGuiApplication::instance())
        application = std::make_unique<QGuiApplication>(argc, argv);

    // The dictionary is read where the program finds its resources; nothing is written.
    CMultiLanguageSupport dictionary;
    dictionary.SetErrorReporter([](const std::string&) {});
    if (!loadLanguageDictionary(ProgramHome(std::getenv, executableDirectory(), MIRVALE_SHARE_DIR), languageFromEnvironment(std::getenv), dictionary)) {
        *error = "cannot read the dictionary of the user's language (" +
                 dictionaryFileName(languageFromEnvironment(std::getenv)) + ")";
        return false;
    }
    SummaryReportStyle style;
    style.text = [&dictionary](std::string_view key) { return dictionary.GetTextUtf8(key); };
    style.levelColour = [](int level) { return QColor::fromRgb(rhythmLevelColours(level).background); };
    return writeSummaryPdf(*review, *recordFile, *out, style, error);
}
