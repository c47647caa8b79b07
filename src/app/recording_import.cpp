/*
 * Opens a recording in two stages. The header is read on the window's thread, and the user chooses
 * a channel there when the header lists several ECG channels. The samples are then read on a
 * worker thread. Progress and the final outcome are posted back to the window's thread, and the
 * outcome goes to the opened or failed callback. Each read gets its own cancel flag. That flag's
 * identity tells the current read from one that a later open has replaced, and only the current
 * read's outcome is delivered.
 */
#include "app/recording_import.h"

#include "ui_thread/ui_thread.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace mirvale {

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// The dialog counts from 0 to 1000, so a reported fraction of 0.25 shows as 250.
constexpr int kProgressSteps = 1000;

}  // namespace

QString recordingFileFilter(const DictionaryText& text)
{
    return qs(text("openFilter"));
}

MemoryRecord memoryRecord(ImportedRecording recording)
{
    MemoryRecord memory;
    memory.sampleRate = recording.sampleRate;
    // The rate the samples carry and the chosen channel's rate in the file are kept as separate
    // fields.
    memory.fileSampleRate = recording.signal().sampleRate;
    memory.formatName = recording.layout.formatName;
    memory.channelLabel = recording.signal().label;
    memory.start = recording.layout.start;
    // The recording is taken by value, so its samples are moved into the record, not copied.
    memory.samples = std::move(recording.samples);
    return memory;
}

ChannelChoiceDialog::ChannelChoiceDialog(const std::filesystem::path& file, const RecordingLayout& layout,
                                         const DictionaryText& text, QWidget* parent)
    : QDialog(parent), channels_(layout.ecgChannels())
{
    setObjectName(QStringLiteral("channelChoice"));
    setWindowTitle(qs(text("chooseChannel")));
    auto* column = new QVBoxLayout(this);
    auto* prompt = new QLabel(qs(text("chooseChannelText")).arg(qs(file.filename().string())), this);
    prompt->setWordWrap(true);
    column->addWidget(prompt);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("channels"));
    for (const int channel : channels_) {
        const SignalChannel& signal = layout.channels[static_cast<std::size_t>(channel)];
        // The list shows channel numbers from 1, while chosenChannel returns the index stored in
        // channels_.
        list_->addItem(QStringLiteral("%1  %2  (%3 sps)")
                           .arg(channel + 1)
                           .arg(qs(signal.label), qs(rateText(signal.sampleRate))));
    }
    list_->setCurrentRow(0);
    column->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(qs(text("ok")));
    buttons->button(QDialogButtonBox::Cancel)->setText(qs(text("cancel")));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    column->addWidget(buttons);
}

int ChannelChoiceDialog::chosenChannel() const
{
    const int row = std::max(list_->currentRow(), 0);
    // No current row (-1) counts as the first row, and an empty channel list gives 0. For channels
    // {1, 4, 6}, row 2 gives 6.
    return channels_.empty() ? 0 : channels_[static_cast<std::size_t>(std::min<int>(row, int(channels_.size()) - 1))];
}

RecordingImport::RecordingImport(QWidget* window, DictionaryText text, Opened opened, Failed failed)
    : QObject(window), window_(window), text_(std::move(text)), opened_(std::move(opened)), failed_(std::move(failed))
{
}

RecordingImport::~RecordingImport()
{
    stopWorker();
}

void RecordingImport::stopWorker()
{
    // The flag is set before the join, so the worker's progress callback returns false and the
    // read can stop early instead of running to its end.
    if (cancelled_)
        cancelled_->store(true);
    if (worker_.joinable())
        worker_.join();
}

bool RecordingImport::open(const std::filesystem::path& file)
{
    // One recording at a time: a new choice replaces a read still running.
    stopWorker();
    progress_.close();

    // The header alone is read here: a few hundred bytes of a local file.
    const LayoutOutcome layout = readRecordingLayout(file);
    if (layout.status != FormatStatus::Ok) {
        failed_(qs(layout.message));
        return false;
    }
    std::optional<int> channel;
    // With one ECG channel or none, channel stays empty and importRecording receives no choice.
    if (layout.layout.ecgChannels().size() > 1) {
        ChannelChoiceDialog choice(file, layout.layout, text_, window_);
        if (choice.exec() != QDialog::Accepted)
            return false;
        channel = choice.chosenChannel();
    }

    auto* dialog = new QProgressDialog(qs(text_("readingRecording")).arg(qs(file.filename().string())),
                                       qs(text_("cancel")), 0, kProgressSteps, window_);
    dialog->setObjectName(QStringLiteral("importProgress"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(400);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    // A new flag is made for each read, and its address identifies that read in the closure that
    // delivers the result.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    cancelled_ = cancelled;
    // Cancel only sets the flag. The worker still posts its outcome, and finish stays silent when
    // the status is Cancelled.
    connect(dialog, &QProgressDialog::canceled, this, [cancelled] { cancelled->store(true); });
    progress_.show(dialog);

    worker_ = std::thread([this, file, channel, cancelled] {
        FormatOutcome outcome = importRecording(file, channel, [this, cancelled](double done) {
            // The update runs on the window's thread, where progress_ lives, and is skipped once
            // the read is cancelled.
            runOnUiThread(this, [this, cancelled, done] {
                if (!cancelled->load())
                    progress_.setValue(static_cast<int>(std::lround(done * kProgressSteps)));
            });
            return !cancelled->load();
        });
        // The outcome is held by a shared pointer so that the closure posted to the window's
        // thread can carry it.
        auto shared = std::make_shared<FormatOutcome>(std::move(outcome));
        runOnUiThread(this, [this, shared, cancelled] {
            // A read replaced by another was joined when it was replaced and is dropped quietly.
            if (cancelled.get() != cancelled_.get())
                return;
            // The worker has posted this closure as its last step, so the join waits only for the
            // thread to return. After it, busy() reports false.
            if (worker_.joinable())
                worker_.join();
            finish(std::move(*shared));
        });
    });
    return true;
}

void RecordingImport::finish(FormatOutcome outcome)
{
    progress_.close();
    if (outcome.recording) {
        const std::filesystem::path file = outcome.recording->path;
        // The path is copied first because the recording is moved into memoryRecord within the
        // same call.
        opened_(file, memoryRecord(std::move(*outcome.recording)));
        return;
    }
    if (outcome.status != FormatStatus::Cancelled)
        failed_(qs(outcome.message));
}

}  // namespace mirvale
