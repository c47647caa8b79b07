#include "app/app_settings.h"
#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "app/desktop_integration.h"
#include "app/device_intake.h"
#include "app/ecg_warnning_dlg.h"
#include "app/file_browser_trees.h"
#include "app/mirvale_dlg.h"
#include "app/print_writer.h"
#include "app/program_part.h"
#include "app/report_writers.h"
#include "app/single_instance.h"
#include "record/current_record.h"

#include <QApplication>
#include <QMessageBox>
#include <QIcon>
#include <QLoggingCategory>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

namespace {

using namespace mirvale;

// Lets the desktop open .ECG files with the program run from its build tree (a failure is no
// reason not to start). An installed program's entry and type come with it.
void registerFileType(const CMirvaleApp& app)
{
    if (runsInstalled(executableDirectory()))
        return;
    const std::filesystem::path dataHome = userDataHome(std::getenv);
    if (dataHome.empty())
        return;
    DesktopIntegration integration;
    integration.executable = std::filesystem::path(QCoreApplication::applicationFilePath().toStdString());
    integration.typeName = app.textUtf8("ecgWave");
    integration.icon = "mirvale";
    if (writeUserDesktopIntegration(dataHome, integration).mimeChanged)
        QProcess::startDetached(QStringLiteral("update-mime-database"),
                                {QString::fromStdString((dataHome / "mime").string())});
}

// The demo recording that ships with the program, shown when nothing else was asked for.
std::filesystem::path demoRecording(const ProgramHome& home)
{
    return home.resource("demo.ECG");
}

int g_signalPipe[2] = {-1, -1};

void noteTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT close the window as the user would, so transfers are cancelled and the
// open record is closed properly. The signals are caught from the start, before anything talks
// to the network; one that comes before the window is shown waits in the pipe until then.
class TerminationSignals {
public:
    TerminationSignals()
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        struct sigaction action {};
        action.sa_handler = noteTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    // From here on a signal closes `window` and ends the event loop.
    void closeOnSignal(QWidget& window)
    {
        if (g_signalPipe[0] < 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &window] {
            char byte = 0;
            while (::read(g_signalPipe[0], &byte, 1) > 0) {
            }
            received_ = true;
            window.close();
            // quit() would do nothing before the application's loop runs (the start-up
            // agreement) and lets windows refuse; exit() ends every loop running now, a modal
            // dialog's too (its question counts as not answered), and any started later.
            QCoreApplication::exit(0);
        });
    }
    bool received() const { return received_; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    bool received_ = false;
};

Q_LOGGING_CATEGORY(lcWindow, "mirvale.window", QtInfoMsg)

// Notes each dialog the program shows, for a tool or a test that waits for a question
// (QT_LOGGING_RULES="mirvale.window.debug=true").
class DialogLog : public QObject {
public:
    DialogLog()
    {
        if (lcWindow().isDebugEnabled())
            qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) {
                const auto* box = qobject_cast<QMessageBox*>(dialog);
                qCDebug(lcWindow, "dialog shown: %s %s", dialog->metaObject()->className(),
                        qUtf8Printable(box ? box->text() : dialog->windowTitle()));
            }
        }
        return false;
    }
};

}  // namespace

extern "C" int mirvaleRunPart(int* argc, char** argv, const BatchOptions* batchOptions)
{
    const BatchOptions& options = *batchOptions;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // the chat transcript's web view
    QApplication application(*argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirvale"));
    QApplication::setApplicationVersion(QStringLiteral(MIRVALE_VERSION_TEXT));

    const ProgramHome home = openProgramHome(MIRVALE_SHARE_DIR);

    const int language = startLanguage(options, readStoredLanguage(home.file(kConfigFileName)),
                                       languageFromEnvironment(std::getenv));
    CMirvaleApp app(home, language, [](const std::string& message) {
        QMessageBox::information(nullptr, QString(), QString::fromStdString(message));
    });

    TerminationSignals termination;
    const DialogLog dialogLog;

    // One program per user and home: a second start hands its recording to the first and ends.
    SingleInstance instance(SingleInstance::defaultServerName(QString::fromStdString(home.dir().string())));
    const QString handedPath = options.recordPath.empty()
                                   ? QString()
                                   : QString::fromStdString(std::filesystem::absolute(options.recordPath).string());
    if (instance.start(handedPath) == SingleInstance::Role::Secondary)
        return 0;
    registerFileType(app);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1040);
    const int screenHeight = screen ? screen->geometry().height() : 1080;
    CMirvaleDlg window(app, options, work.x() + work.width(), work.y() + work.height(), screenHeight,
                       QStringLiteral(MIRVALE_VERSION_TEXT));
    if (const auto icon = home.resourceDirFor("mirvale.svg"))
        QApplication::setWindowIcon(QIcon(QString::fromStdString((*icon / "mirvale.svg").string())));
    const BatchOutcome outcome = window.runCommandLineBatch(
        drawingReportWriters(app.home(), [pdfPath = options.printPdfPath](DisplayModel& model, std::string* error) {
            return printReport(model, pdfPath, error);
        }));
    for (const std::string& failure : outcome.failures)
        std::cerr << "mirvale: " << failure << '\n';
    window.startUpdateCheck();
    window.fillTreesAndReopen(demoRecording(home));
    window.deviceIntake().startCardWatch();
    window.deviceIntake().startRecorderWatch();
    QObject::connect(&instance, &SingleInstance::activated, &window, [&window](const QString& path) {
        if (!path.isEmpty())
            window.openChosenRecord(std::filesystem::path(path.toStdString()));
        window.showNormal();
        window.showMaximized();
        window.raise();
        window.activateWindow();
    });
    window.setGeometry(work);  // where no window manager maximises, the window still fills the work area
    window.showMaximized();
    termination.closeOnSignal(window);

    if (app.m_startupWarningFlag == 0) {
        ECG_Warnning_Dlg warning(app, &window);
        bool declined = false;
        QObject::connect(&warning, &ECG_Warnning_Dlg::declined, [&declined] { declined = true; });
        warning.exec();
        if (declined || termination.received())
            return 0;
    }
    // The chat account ends its session when the window and its chat windows go.
    return QApplication::exec();
}
