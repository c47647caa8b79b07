#pragma once
// The USB recorder as the main window sees it: a recorder plugged in (or found at start) is
// opened, its firmware compared with the update server's, a newer image transferred when the
// user agrees, and its new recordings downloaded into the archive. Every exchange with the
// recorder runs on a worker thread; the window hears of progress and results on its own
// thread, and stays responsive throughout.

#include "device/failure_notices.h"
#include "device/recorder_link.h"
#include "device/update_client.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class QWidget;

namespace mirvale {

class ArrivalWatch;
class RecordArchive;

struct RecorderUiSettings {
    std::string socketPath;      // the simulator's socket; empty: the HID library
    UpdateSettings update;       // where the firmware version and image come from
    std::filesystem::path home;  // the program home: which image was sent last
    LinkTimings timings;
    std::chrono::milliseconds watchInterval{500};
};

// Fills "%s" and "%d" of a dictionary text with `values` in order, without printf.
QString fillPlaceholders(const QString& text, const QStringList& values);

class RecorderUi : public QObject {
    Q_OBJECT
public:
    using TextLookup = std::function<std::string(std::string_view)>;
    // How the user is told and asked; message boxes unless replaced (tests answer themselves).
    struct Prompts {
        std::function<void(QWidget* parent, const QString& text, bool problem)> tell;
        std::function<bool(QWidget* parent, const QString& text)> ask;  // Yes/No
    };

    RecorderUi(RecorderUiSettings settings, RecordArchive& archive, TextLookup text, QWidget* window);
    ~RecorderUi() override;  // cancels a running exchange and waits for it

    void setPrompts(Prompts prompts) { prompts_ = std::move(prompts); }

    // Looks for a recorder now, then whenever one is plugged in.
    void start();
    bool busy() const { return busy_; }

signals:
    void captionChanged(const QString& caption);
    // The recorder's last recording was downloaded in this connection: show it.
    void recordingDownloaded(const QString& path);
    // One connection's work is over (also when no recorder was found).
    void connectionFinished();

private:
    struct FirmwareState {
        bool found = false;
        std::optional<std::string> recorderVersion;
        std::string serverVersion;
    };
    void arrived();
    void runOnWorker(std::function<void()> work);
    void firmwareChecked(const FirmwareState& state);
    // Offers the server's newer firmware image and transfers it when the user agrees.
    void CheckFirmware(const FirmwareState& state);
    FlashOutcome flash(const HexImage& image);
    void startDownload();
    void downloadFinished(const RecorderDownload& run);
    void finish();
    // Tells a failure of a connection, by its dictionary key: once while it repeats, and never
    // over a message still open (it follows once that one is closed).
    void tellFailure(std::string key);
    QString text(std::string_view key) const;

    RecorderUiSettings settings_;
    RecordArchive& archive_;
    TextLookup text_;
    QWidget* window_;
    Prompts prompts_;
    RecorderLink link_;
    std::unique_ptr<ArrivalWatch> watch_;
    std::thread worker_;
    std::atomic<bool> closing_{false};  // ends the server's version fetch when the window goes
    bool busy_ = false;
    bool arrivedAgain_ = false;
    FailureNotices failures_;
};

}  // namespace mirvale
