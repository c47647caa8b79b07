// The unattended run (-h): open the recording, write the reports asked for and end, without a
// window or a display. It needs the drawing libraries only, none of the window's; the print-out
// (-p) is a part of its own, loaded only for it.

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/mirvale_app.h"
#include "app/print_part.h"
#include "app/program_home.h"
#include "app/program_part.h"
#include "app/report_writers.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include <QGuiApplication>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

// The print-out through the print part, loaded only now: a run that only writes files never
// loads Qt's printing and widgets.
bool printThroughPart(mirvale::DisplayModel& model, const std::string& pdfPath, std::string* error)
{
    const std::filesystem::path part =
        (mirvale::executableDirectory() / MIRVALE_PART_DIR / kPrintPart).lexically_normal();
    void* const handle = ::dlopen(part.c_str(), RTLD_LAZY | RTLD_LOCAL);
    const auto entry =
        handle ? reinterpret_cast<decltype(&mirvalePrintReport)>(::dlsym(handle, kPrintPartEntry)) : nullptr;
    if (entry == nullptr) {
        const char* const why = ::dlerror();
        if (error != nullptr)
            *error = "cannot print the report: its part " + part.string() + " cannot be loaded: " +
                     (why != nullptr ? why : "no entry");
        return false;
    }
    // The part stays loaded until the process ends, like the one running now.
    return entry(&model, &pdfPath, error);
}

}  // namespace

extern "C" int mirvaleRunPart(int* argc, char** argv, const mirvale::BatchOptions* batchOptions)
{
    using namespace mirvale;
    const BatchOptions& options = *batchOptions;
    // No screen is needed, and standard error carries only the lines that tell the caller
    // what failed.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::cerr << "mirvale: " << message.toStdString() << '\n';
    });
    QGuiApplication application(*argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Mirvale"));
    QGuiApplication::setApplicationVersion(QStringLiteral(MIRVALE_VERSION_TEXT));

    const ProgramHome home = openProgramHome(MIRVALE_SHARE_DIR);
    // Without -E or -C a calling program gets the desktop's language, whatever the window's
    // user chose.
    CMirvaleApp app(home, startLanguage(options, std::nullopt, languageFromEnvironment(std::getenv)),
                    [](const std::string& message) { std::cerr << "mirvale: " << message << '\n'; });

    if (options.recordPath.empty()) {
        std::cerr << "mirvale: -h needs a recording: -f FILE\n";
        return 2;
    }
    EcgRecord record;
    // Without a screen the page is laid out as on a large one: four rows.
    DisplayModel model(unattendedLayout(), [&app](std::string_view key) { return app.textUtf8(key); },
                       MIRVALE_VERSION_TEXT);
    const BatchOutcome outcome = runBatch(options, app, record, model, drawingReportWriters(home, [&options](DisplayModel& model, std::string* error) {
                                            return printThroughPart(model, options.printPdfPath, error);
                                        }));
    for (const std::string& failure : outcome.failures)
        std::cerr << "mirvale: " << failure << '\n';
    // The unattended run ends here without storing the record's worst rhythm level.
    return outcome.exitCode();
}
