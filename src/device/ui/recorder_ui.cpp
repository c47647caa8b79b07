/*
 * Runs each recorder connection from the Qt UI thread. An ArrivalWatch, probing HID devices or the
 * simulator's socket, reports arrivals, and each one runs one sequence: open and ask versions,
 * then possibly offer, fetch and transfer new firmware, then download recordings. Blocking link
 * calls run on a single worker thread, and each worker posts its result back with runOnUiThread.
 * busy_ holds later arrivals in arrivedAgain_ until finish runs. Repeated failures go through
 * failures_ so their messages do not pile up, and destruction stops the watch, cancels the link
 * and joins the worker.
 */
#include "device/ui/recorder_ui.h"

#include "device/arrival_watch.h"
#include "device/hex_image.h"
#include "device/recorder_firmware.h"
#include "device/ui/http_request_dlg.h"
#include "ui_thread/ui_thread.h"

#include <QDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

namespace mirvale {

// The recorder's console lines; quiet unless QT_LOGGING_RULES="mirvale.recorder.debug=true".
Q_LOGGING_CATEGORY(lcRecorder, "mirvale.recorder", QtInfoMsg)

namespace {

void logLine(const std::string& line)
{
    // The line goes in as a "%s" argument, so percent signs in it are printed as they are.
    qCDebug(lcRecorder, "%s", line.c_str());
}

// The transfer's progress; it cannot be closed while the recorder is being programmed, since a
// transfer stopped half-way leaves the recorder without a program.
class FlashProgressDialog : public QDialog {
public:
    FlashProgressDialog(QWidget* parent, const QString& title) : QDialog(parent)
    {
        setObjectName(QStringLiteral("recorderFlash"));
        setWindowTitle(title);
        setModal(true);
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(title, this));
        bar_ = new QProgressBar(this);
        bar_->setRange(0, 100);
        layout->addWidget(bar_);
        setMinimumWidth(360);
    }
    // Shows the percentage of groups done, for example 7 of 20 shows 35. A total of 0 shows 0
    // instead of dividing by zero.
    void show(int done, int total) { bar_->setValue(total > 0 ? done * 100 / total : 0); }

protected:
    // Escape does nothing and the close box is hidden, so only accept, posted when the transfer
    // ended, closes it.
    void reject() override {}

private:
    QProgressBar* bar_;
};

}  // namespace

// Replaces each %s or %d, in order, with the next value. Once the values run out the rest stay as
// written. For example, "%s of %d" with {"a"} gives "a of %d".
QString fillPlaceholders(const QString& text, const QStringList& values)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size() && (text[i + 1] == u's' || text[i + 1] == u'd') &&
            next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

RecorderUi::RecorderUi(RecorderUiSettings settings, RecordArchive& archive, TextLookup text, QWidget* window)
    : QObject(nullptr),
      settings_(std::move(settings)),
      archive_(archive),
      text_(std::move(text)),
      window_(window),
      prompts_{[](QWidget* parent, const QString& t, bool problem) {
                   if (problem)
                       QMessageBox::warning(parent, QString(), t);
                   else
                       QMessageBox::information(parent, QString(), t);
               },
               [](QWidget* parent, const QString& t) {
                   return QMessageBox::question(parent, QString(), t, QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::No) == QMessageBox::Yes;
               }},
      link_(makeReportTransport(settings_.socketPath), settings_.timings)
{
    // Diagnostic lines from the link go to the lcRecorder category at debug level.
    link_.setLog(logLine);
}

RecorderUi::~RecorderUi()
{
    // The watch goes first so no new arrival is posted. closing_ is also the update client's abort
    // flag, so a server request on the worker ends along with the cancelled link exchange before
    // the join.
    watch_.reset();
    closing_ = true;
    link_.cancel();
    if (worker_.joinable())
        worker_.join();
}

QString RecorderUi::text(std::string_view key) const
{
    return QString::fromStdString(text_ ? text_(key) : std::string());
}

void RecorderUi::start()
{
    // Starts at most once; later calls do nothing while the watch exists.
    if (watch_)
        return;
    const std::string socket = settings_.socketPath;
    PresenceProbe probe = socket.empty() ? PresenceProbe([] { return hidrawDevices(); })
                                         : PresenceProbe([socket] { return socketPresence(socket); });
    watch_ = std::make_unique<ArrivalWatch>(
        std::move(probe),
        [this] { runOnUiThread(this, [this] { arrived(); }); },
        settings_.watchInterval);
    arrived();  // a recorder plugged in before the start
}

void RecorderUi::runOnWorker(std::function<void()> work)
{
    // A std::thread that is still joinable must not be assigned over, since that calls
    // std::terminate.
    if (worker_.joinable())
        worker_.join();  // the previous step has posted its result and ended
    worker_ = std::thread(std::move(work));
}

void RecorderUi::arrived()
{
    if (busy_) {
        arrivedAgain_ = true;  // looked at again once this connection is done
        return;
    }
    busy_ = true;
    // Clears a cancel left from an earlier connection, or none of this connection's exchanges
    // would run.
    link_.resetCancel();
    // Opening the recorder and asking it and the server for their versions may each wait for
    // a time-out: off this thread.
    runOnWorker([this] {
        FirmwareState state;
        state.found = link_.FindDevice();
        if (state.found) {
            state.recorderVersion = link_.GetFirmwareVersion();
            UpdateSettings update = settings_.update;
            update.http.abort = &closing_;
            UpdateClient client(update);
            // The server is asked only when the recorder gave its version and an update source is
            // configured; otherwise serverVersion keeps its default.
            if (state.recorderVersion && client.configured())
                state.serverVersion = client.GetProgramFolderVersion();
        }
        runOnUiThread(this, [this, state] { firmwareChecked(state); });
    });
}

void RecorderUi::firmwareChecked(const FirmwareState& state)
{
    worker_.join();  // it has posted this and ends: the link is this thread's again
    if (!state.found) {
        qCDebug(lcRecorder, "连接设备失败");
        finish();
        return;
    }
    // The probe opened the recorder but the link has since lost it, so neither firmware nor
    // download is tried.
    if (!link_.found()) {  // unplugged while its version was asked
        finish();
        return;
    }
    // A recorder that did not give its version skips the firmware check but still has its
    // recordings downloaded.
    if (state.recorderVersion)
        CheckFirmware(state);
    startDownload();
}

void RecorderUi::CheckFirmware(const FirmwareState& state)
{
    const std::string recorder = *state.recorderVersion;
    // The version last sent, stored under settings_.home, goes into the decision along with the
    // server's and the recorder's; only Offer goes on.
    const FirmwareDecision decision =
        decideFirmwareUpdate(state.serverVersion, recorder, readSentFirmwareVersion(settings_.home));
    qCDebug(lcRecorder, "recorder firmware %s, server %s", recorder.c_str(), state.serverVersion.c_str());
    if (decision != FirmwareDecision::Offer)
        return;
    const QString question = fillPlaceholders(
        text("flashAsk"), {QString::fromStdString(recorder), QString::fromStdString(state.serverVersion)});
    if (!prompts_.ask(window_, question))
        return;  // not on this connection

    UpdateClient client(settings_.update);
    // Run returns only after the transfer thread ended, so the client captured by reference
    // outlives it.
    const DownloadResult download = CHTTPRequest::Run(
        window_, text("ecgUpdate"), [&client](DownloadControl& control) { return client.DownloadUsbFirmware(control); });
    // The user chose to cancel, so no message follows.
    if (download.status == DownloadStatus::Cancelled)
        return;
    if (!download.completed()) {
        prompts_.tell(window_, text("downloadFail"), true);
        return;
    }
    const std::filesystem::path image = client.localFilePath();
    // The image is checked before any command goes out, so an image that fails leaves the recorder
    // untouched.
    const HexImageCheck check = loadHexImage(image);
    if (!check.image) {
        qCWarning(lcRecorder, "firmware image %s refused: %s", image.c_str(), check.error.c_str());
        prompts_.tell(window_, text("flashBadImage"), true);
        return;
    }

    // The transfer runs on the worker; the dialog keeps the window painted meanwhile. A failed
    // transfer may be tried again while the recorder is still connected.
    do {
        const FlashOutcome outcome = flash(*check.image);
        if (outcome.succeeded()) {
            // The version sent is stored for the next connection's decision.
            rememberSentFirmwareVersion(settings_.home, state.serverVersion);
            prompts_.tell(window_, text("flashOk"), false);
            return;
        }
        qCWarning(lcRecorder, "firmware transfer failed: %s", outcome.detail.c_str());
    } while (prompts_.ask(window_, text("flashFail")) && link_.FindDevice());
}

FlashOutcome RecorderUi::flash(const HexImage& image)
{
    FlashProgressDialog dialog(window_, text("flashProgress"));
    FlashOutcome outcome;
    // dialog, outcome and image live on this stack; the worker may use them because exec below
    // returns only after the worker's last post, and the join comes before they go.
    runOnWorker([this, &dialog, &outcome, &image] {
        const FlashOutcome result = link_.FlashImage(image, [&dialog](int done, int total) {
            runOnUiThread(&dialog, [&dialog, done, total] { dialog.show(done, total); });
        });
        // outcome is written on the UI thread before accept, so it is set when exec returns.
        runOnUiThread(&dialog, [&dialog, &outcome, result] {
            outcome = result;
            dialog.accept();
        });
    });
    dialog.exec();
    worker_.join();  // the dialog closes only once the transfer has ended
    return outcome;
}

void RecorderUi::startDownload()
{
    const QString caption = text("downloadCaption");
    runOnWorker([this, caption] {
        RecorderDownloadEvents events;
        // Runs on the worker: the caption's placeholders take the path, done and total in that
        // order before the text is posted.
        events.progress = [this, caption](const std::filesystem::path& path, int done, int total) {
            const QString text = fillPlaceholders(caption, {QString::fromStdString(path.string()),
                                                            QString::number(done), QString::number(total)});
            runOnUiThread(this, [this, text] { emit captionChanged(text); });
        };
        events.lastRecordingDownloaded = [this](const std::filesystem::path& path) {
            const QString file = QString::fromStdString(path.string());
            runOnUiThread(this, [this, file] { emit recordingDownloaded(file); });
        };
        const RecorderDownload run = link_.RunDownload(archive_, events);
        runOnUiThread(this, [this, run] { downloadFinished(run); });
    });
}

void RecorderUi::downloadFinished(const RecorderDownload& run)
{
    qCDebug(lcRecorder, "download: %d on the recorder, %d new, %zu taken, %zu failed", run.onDevice, run.pending,
            run.downloaded.size(), run.failures.size());
    // finish comes before any message, so an arrival held in arrivedAgain_ starts its connection
    // before the message box opens.
    finish();
    using Status = RecorderDownload::Status;
    // A lost connection is told as one failure even when single recordings failed as well.
    if (run.status == Status::TimedOut || run.status == Status::Disconnected || run.status == Status::BadAnswer)
        return tellFailure("recorderLost");
    if (!run.failures.empty())
        return tellFailure("recordingFail");
    failures_.succeeded();  // this connection worked: the next failure is news again
    if (run.status == Status::NoRecordings)
        prompts_.tell(window_, text("noWaveOnDevice"), false);
}

void RecorderUi::tellFailure(std::string key)
{
    // A recorder that fails at every attempt (a loose cable) would otherwise stack up a
    // message per attempt, each opened while the one before still waits.
    for (auto notice = failures_.failed({key, key}); notice; notice = failures_.closed())
        prompts_.tell(window_, text(notice->kind), true);
}

void RecorderUi::finish()
{
    busy_ = false;
    emit connectionFinished();
    // The flag is cleared before arrived runs, so an arrival during the next connection sets it
    // again.
    if (std::exchange(arrivedAgain_, false))
        arrived();
}

}  // namespace mirvale
