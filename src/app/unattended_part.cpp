// The unattended run (-h): open the recording, write the reports asked for and end, without a
// window or a display. It needs the drawing libraries only, none of the window's.

#include "app/app_settings.h"
#include "app/batch_run.h"
#include "app/mirvale_app.h"
#include "app/program_home.h"
#include "app/program_part.h"
#include "app/report_writers.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include <QGuiApplication>

#include <cstdlib>
#include <iostream>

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
    const BatchOutcome outcome = runBatch(options, app, record, model, drawingReportWriters(home, options.printPdfPath));
    for (const std::string& failure : outcome.failures)
        std::cerr << "mirvale: " << failure << '\n';
    // The unattended run ends here without storing the record's worst rhythm level.
    return outcome.exitCode();
}
