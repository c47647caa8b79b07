#include "app/device_intake.h"

#include "app/app_settings.h"
#include "app/program_home.h"
#include "device/card_import.h"
#include "device/mount_watch.h"
#include "device/recorder_card.h"
#include "device/ui/recorder_ui.h"
#include "ui_thread/ui_thread.h"

#include <QMessageBox>
#include <QWidget>

namespace mirvale {

UpdateSettings updateSettingsFrom(const AppSettings& settings, const ProgramHome& home)
{
    UpdateSettings update;
    update.host = settings.updateHost().toStdString();
    update.port = settings.updatePort();
    update.https = settings.updateHttps();
    update.downloadDir = home.dir();
    return update;
}

DeviceIntakeSettings deviceIntakeSettingsFrom(const AppSettings& settings, const ProgramHome& home)
{
    // The local archive of recordings lives in the program home; a folder that cannot be made
    // only leaves the archive empty. Cards and the recorder bring recordings into it.
    DeviceIntakeSettings devices;
    devices.archiveDir = home.file(kArchiveFolderName);
    devices.cardRoots = settings.cardRoots();
    devices.cardFirmwareImage = home.file(kCardFirmwareFile);
    devices.update = updateSettingsFrom(settings, home);
    devices.recorderSocket = settings.recorderSocket().toStdString();
    devices.home = home.dir();
    return devices;
}

DeviceIntake::DeviceIntake(DeviceIntakeSettings settings, TextLookup text, QWidget* window)
    : QObject(nullptr),
      settings_(std::move(settings)),
      text_(std::move(text)),
      window_(window),
      prompts_{[this](const QString& t) { QMessageBox::warning(window_, QString(), t); },
               [this](const QString& t) { return askWithBox(t); }},
      archive_(settings_.archiveDir),
      questions_(new WorkerQuestions(this))
{
    // A folder that cannot be made only leaves the archive empty.
    archive_.scan();
}

DeviceIntake::~DeviceIntake()
{
    close();
    importTask_.reset();  // waits for the import, which writes into the archive
    recorder_.reset();    // the same for the recorder's exchange
    mountWatch_.reset();
}

QString DeviceIntake::text(std::string_view key) const
{
    return QString::fromStdString(text_ ? text_(key) : std::string());
}

void DeviceIntake::close()
{
    closed_ = true;
    // The import is cancelled before the worker hears its "no", so it copies nothing after the
    // question; the worker has the answer before the box goes and never waits for a closed window.
    if (importTask_)
        importTask_->cancel();
    questions_->cancelAll();
    if (openQuestion_)
        openQuestion_->done(QMessageBox::No);
}

bool DeviceIntake::askWithBox(const QString& question)
{
    // On the heap and watched: close() ends it, and a parent that goes first takes it along.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Mirvale"), question,
                                                QMessageBox::Yes | QMessageBox::No, window_);
    box->setDefaultButton(QMessageBox::No);
    openQuestion_ = box;
    emit questionShown(box);
    const int answer = box->exec();
    if (box)
        box->deleteLater();
    return answer == QMessageBox::Yes;
}

void DeviceIntake::startCardWatch()
{
    mountWatch_ = std::make_unique<MountWatch>(settings_.mountInfo);
    mountWatch_->start([this](const std::vector<std::filesystem::path>&) { runOnUiThread(this, [this] { cardArrived(); }); });
}

bool DeviceIntake::importRunning() const
{
    return importTask_ && !importTask_->finished();
}

void DeviceIntake::cardArrived()
{
    if (closed_ || importRunning())
        return;
    const std::filesystem::path card = FindRecorderCard(settings_.cardRoots);
    if (card.empty())
        return;
    importTask_.reset();
    // First the card's firmware file: when the update server has a newer image than the card's
    // and the user agrees, it is downloaded and put on the card, and the user is told to put
    // the card back. Closing the window cancels the task, which ends any transfer at once.
    // The worker never reads the dictionary (the language may change meanwhile): its texts are
    // taken here.
    const UpdateSettings update = settings_.update;
    const std::filesystem::path image = settings_.cardFirmwareImage;
    const QString askText = text("cardFirmwareAsk");
    const auto refreshFirmware = [this, update, card, image, askText](const std::atomic<bool>& cancelled) {
        if (update.host.empty())
            return;
        UpdateSettings settings = update;
        settings.http.abort = &cancelled;
        UpdateClient client(settings);
        const std::string remote = client.GetCardFolderVersion();
        if (remote.empty() || cancelled)
            return;
        const auto confirm = [this, &askText](const std::string& cardVersion, const std::string& serverVersion) {
            const QString question =
                askText.arg(QString::fromStdString(cardVersion), QString::fromStdString(serverVersion));
            return questions_->ask([this, question] { return prompts_.ask(question); });
        };
        const CardFirmwareResult result = refreshCardFirmware(card, remote, image, confirm, [&client] {
            DownloadControl control;
            return client.DownloadCardFirmware(control).completed();
        });
        if (result == CardFirmwareResult::Installed)
            runOnUiThread(this, [this] { prompts_.tell(text("updatedevice")); });
    };
    // The callbacks come from the import's thread; the window hears of them on its own.
    const QString caption = QStringLiteral("Mirvale: ") + text("filecount");
    importTask_ = std::make_unique<CardImportTask>(
        archive_, card,
        [this, caption](const ImportProgress& progress) {
            const QString shown = caption + QString::number(progress.filesDone);
            runOnUiThread(this, [this, shown] { emit captionChanged(shown); });
            return true;
        },
        [this](const ImportResult& result) { runOnUiThread(this, [this, result] { cardImportFinished(result); }); },
        ImportOptions{}, refreshFirmware);
}

void DeviceIntake::cardImportFinished(const ImportResult& result)
{
    emit informationChanged();  // the caption names the record again
    const char* key = result.status == ImportStatus::CardRemoved   ? "cardRemoved"
                      : result.status == ImportStatus::ArchiveFull ? "archiveFull"
                                                                   : nullptr;
    if (key)
        prompts_.tell(text(key) + QString::number(result.count(ImportOutcome::Copied)));
    emit cardImportEnded(result);
}

void DeviceIntake::startRecorderWatch()
{
    RecorderUiSettings settings;
    settings.socketPath = settings_.recorderSocket;
    settings.update = settings_.update;
    settings.home = settings_.home;
    recorder_ = std::make_unique<RecorderUi>(settings, archive_, text_, window_);
    connect(recorder_.get(), &RecorderUi::captionChanged, this, &DeviceIntake::captionChanged);
    connect(recorder_.get(), &RecorderUi::recordingDownloaded, this, &DeviceIntake::recordingDownloaded);
    connect(recorder_.get(), &RecorderUi::connectionFinished, this, &DeviceIntake::informationChanged);
    recorder_->start();
}

}  // namespace mirvale
