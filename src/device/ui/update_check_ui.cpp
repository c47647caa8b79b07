/*
 * Runs the start-up update check in the background and turns its outcome into the window's signals
 * and messages. start creates one UpdateCheckThread, whose callback passes the outcome through
 * runOnUiThread to checkFinished. checkFinished reports the version and the server status.
 * offerNewVersion asks the user, downloads the installer through UpdateClient and hands it to the
 * desktop. cancel and the destructor abort the thread, so an aborted check never calls back.
 */
#include "device/ui/update_check_ui.h"

#include "device/ui/http_request_dlg.h"
#include "ui_thread/ui_thread.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace mirvale {

// The window becomes the QObject parent, so this object is deleted along with it.
UpdateCheckUi::UpdateCheckUi(UpdateSettings settings, TextLookup text, QWidget* window)
    : QObject(window), settings_(std::move(settings)), text_(std::move(text)), window_(window)
{
}

UpdateCheckUi::~UpdateCheckUi()
{
    cancel();
    thread_.reset();  // joins before this object stops receiving the outcome
}

void UpdateCheckUi::cancel()
{
    if (thread_)
        thread_->abort();
}

QString UpdateCheckUi::text(std::string_view key) const
{
    return QString::fromStdString(text_ ? text_(key) : std::string());
}

void UpdateCheckUi::start()
{
    // Only one check per object: thread_ is kept after the check ends, so a later start does
    // nothing.
    if (thread_)
        return;
    thread_ = std::make_unique<UpdateCheckThread>(settings_, [this](const UpdateCheckOutcome& outcome) {
        // The outcome is captured by value because the reference handed to the callback refers to
        // a local of the worker thread, and that local ends once the callback returns.
        runOnUiThread(this, [this, outcome] { checkFinished(outcome); });
    });
}

void UpdateCheckUi::checkFinished(const UpdateCheckOutcome& outcome)
{
    // The program's own version is known without the server; the caption always shows it.
    emit versionKnown(QString::fromStdString(outcome.localVersion));
    switch (outcome.status) {
    case UpdateCheckOutcome::Status::NotConfigured:
        // With no server set there is only a note on stderr: no message box, and serverReachable
        // is not emitted.
        std::fprintf(stderr, "update check: no update server set in the settings\n");
        return;
    case UpdateCheckOutcome::Status::Unreachable:
        QMessageBox::information(window_, QStringLiteral("Mirvale"), text("noConnectService"));
        return;
    case UpdateCheckOutcome::Status::UpToDate:
        emit serverReachable();
        return;
    case UpdateCheckOutcome::Status::NewerVersion:
        // Emitted before the offer, because the question and the download below hold this handler
        // until the user answers.
        emit serverReachable();
        offerNewVersion(outcome);
        return;
    }
}

void UpdateCheckUi::offerNewVersion(const UpdateCheckOutcome& outcome)
{
    const QString question = text("newVersion") + QString::fromStdString(outcome.remoteVersion) + text("isUpdate");
    if (QMessageBox::question(window_, QStringLiteral("Mirvale"), question, QMessageBox::Ok | QMessageBox::Cancel,
                              QMessageBox::Ok) != QMessageBox::Ok)
        return;
    UpdateClient client(settings_, outcome.localVersion);
    const DownloadResult result = CHTTPRequest::Run(window_, text("ecgUpdate"),
                                                    [&client](DownloadControl& control) {
                                                        return client.DownloadInstaller(control);
                                                    });
    // A download the user cancelled ends quietly; any other incomplete result gets the warning.
    if (result.status == DownloadStatus::Cancelled)
        return;
    if (!result.completed()) {
        QMessageBox::warning(window_, QStringLiteral("Mirvale"), text("downloadFail"));
        return;
    }
    // The installer is never started by the program itself: the desktop opens it with the
    // handler the user has chosen for such files, and the file carries no execute permission.
    const QString path = QString::fromStdString(client.localFilePath().string());
    // When the desktop cannot open the file, the failure is only logged and installerOpened is not
    // emitted.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        std::fprintf(stderr, "update: the desktop could not open %s\n", client.localFilePath().c_str());
        return;
    }
    emit installerOpened(path);
}

}  // namespace mirvale
