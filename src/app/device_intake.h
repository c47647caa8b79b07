#pragma once
// What comes in from the recorder's devices, as the main window sees it: memory cards that
// appear (their firmware file brought up to date when the user agrees, their new recordings
// copied into the archive) and the USB recorder (its firmware and its download, RecorderUi).
// Every exchange runs on a worker; the window hears of progress and results by signals on its
// own thread and only shows them.

#include "device/card_import.h"
#include "device/record_archive.h"
#include "device/update_client.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMessageBox;
class QWidget;

namespace mirvale {

class AppSettings;
class MountWatch;
class ProgramHome;
class RecorderUi;
class WorkerQuestions;

struct DeviceIntakeSettings {
    std::filesystem::path archiveDir;               // the local archive of recordings
    std::vector<std::filesystem::path> cardRoots;   // besides the automount roots
    std::filesystem::path cardFirmwareImage;        // where a card image is downloaded to
    UpdateSettings update;                          // where versions and images come from
    std::string recorderSocket;                     // the simulator's socket; empty: HID
    std::filesystem::path home;                     // the program home
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
};

// Where the program looks for updates, and where the devices' recordings go, as the site's
// settings and the program home say.
UpdateSettings updateSettingsFrom(const AppSettings& settings, const ProgramHome& home);
DeviceIntakeSettings deviceIntakeSettingsFrom(const AppSettings& settings, const ProgramHome& home);

class DeviceIntake : public QObject {
    Q_OBJECT
public:
    // Dictionary texts; looked up on the window's thread only, never by a worker.
    using TextLookup = std::function<std::string(std::string_view)>;
    // How the user is told and asked (Yes/No); message boxes on the window unless replaced.
    struct Prompts {
        std::function<void(const QString& text)> tell;
        std::function<bool(const QString& text)> ask;
    };

    // `window`: the parent of the messages. The archive is read at once.
    DeviceIntake(DeviceIntakeSettings settings, TextLookup text, QWidget* window);
    ~DeviceIntake() override;  // answers an open question, cancels and waits for the workers

    void setPrompts(Prompts prompts) { prompts_ = std::move(prompts); }

    RecordArchive& archive() { return archive_; }
    const std::vector<std::filesystem::path>& cardRoots() const { return settings_.cardRoots; }

    // Watches the mount table: a card that appears is taken as by cardArrived().
    void startCardWatch();
    // Looks for a recorder card now: when one is found and no import runs, its firmware file is
    // refreshed (asking the user) and its new recordings copied into the archive, on a worker.
    void cardArrived();
    bool importRunning() const;

    // Looks for the USB recorder now and whenever one is plugged in.
    void startRecorderWatch();
    RecorderUi* recorderUi() const { return recorder_.get(); }

    // The window closes: an open question is answered no and its box closed at once, and a
    // running import is cancelled, so the program can end without waiting for anybody.
    void close();

signals:
    void captionChanged(const QString& caption);
    // The recorder's newest recording was downloaded: show it.
    void recordingDownloaded(const QString& path);
    // An import or a recorder connection is over: what the window shows may have changed.
    void informationChanged();
    // The card firmware question is on screen (its default box).
    void questionShown(QMessageBox* box);
    // A card import ended; its messages, if any, have been shown.
    void cardImportEnded(const ImportResult& result);

private:
    void cardImportFinished(const ImportResult& result);
    bool askWithBox(const QString& text);
    QString text(std::string_view key) const;

    DeviceIntakeSettings settings_;
    TextLookup text_;
    QWidget* window_;
    Prompts prompts_;
    RecordArchive archive_;
    WorkerQuestions* questions_;
    QPointer<QMessageBox> openQuestion_;
    bool closed_ = false;  // the window has closed: no card is taken any more
    std::unique_ptr<MountWatch> mountWatch_;
    std::unique_ptr<CardImportTask> importTask_;
    std::unique_ptr<RecorderUi> recorder_;
};

}  // namespace mirvale
