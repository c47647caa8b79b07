#pragma once
// Opening a recording of another format (EDF, EDF+, BDF, BDF+, a WFDB record) in the main
// window: the header is read, the user picks the channel when several name an ECG lead, and the
// samples are read and resampled on a worker thread behind a progress dialog that can cancel.
// The recording arrives on the window's thread, held in memory; nothing is written.

#include "app/worker_progress.h"
#include "formats/imported_recording.h"
#include "record/ecg_record.h"

#include <QDialog>
#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QListWidget;

namespace mirvale {

// Dictionary text of the current language by key, as UTF-8.
using DictionaryText = std::function<std::string(const char* key)>;

// The Open dialog's filter: the recordings the program opens first, then each family alone.
QString recordingFileFilter(const DictionaryText& text);

// The MemoryRecord that shows an imported recording.
MemoryRecord memoryRecord(ImportedRecording recording);

// Asks which of several ECG channels to analyse; the first one is chosen at the start.
class ChannelChoiceDialog : public QDialog {
public:
    ChannelChoiceDialog(const std::filesystem::path& file, const RecordingLayout& layout, const DictionaryText& text,
                        QWidget* parent);
    int chosenChannel() const;  // index into layout.channels

private:
    std::vector<int> channels_;
    QListWidget* list_ = nullptr;
};

class RecordingImport : public QObject {
public:
    using Opened = std::function<void(const std::filesystem::path& file, MemoryRecord record)>;
    using Failed = std::function<void(const QString& message)>;

    RecordingImport(QWidget* window, DictionaryText text, Opened opened, Failed failed);
    ~RecordingImport() override;  // cancels a read in progress and waits for its thread

    // Starts opening `file`: false when it did not start (a message was given, or the user
    // cancelled the channel choice). The outcome comes to `opened` or `failed` later.
    bool open(const std::filesystem::path& file);
    bool busy() const { return worker_.joinable(); }

private:
    void finish(FormatOutcome outcome);
    void stopWorker();

    QWidget* window_;
    DictionaryText text_;
    Opened opened_;
    Failed failed_;
    std::thread worker_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    WorkerProgress progress_;
};

}  // namespace mirvale
