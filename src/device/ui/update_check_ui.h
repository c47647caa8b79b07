#pragma once
// The start-up update check as the main window sees it: the check runs on its own thread, its
// outcome comes back to the window's thread, which tells the user and, when they agree,
// downloads the new installer and hands it to the desktop to open.

#include "device/update_client.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace mirvale {

class UpdateCheckUi : public QObject {
    Q_OBJECT
public:
    // Dictionary text of a key, UTF-8.
    using TextLookup = std::function<std::string(std::string_view)>;

    // `window` parents the message boxes and the download dialog.
    UpdateCheckUi(UpdateSettings settings, TextLookup text, QWidget* window);
    ~UpdateCheckUi() override;  // aborts a check still running and waits for it (about a second)

    void start();
    // Ends a running check at once (the window closes); its outcome is not told.
    void cancel();

signals:
    // The update server answered: the telemedicine login may be offered.
    void serverReachable();
    // The program's version text, for the window caption.
    void versionKnown(const QString& version);
    // The complete installer was handed to the desktop to open: the program should end so that
    // it can be replaced.
    void installerOpened(const QString& path);

private:
    void checkFinished(const UpdateCheckOutcome& outcome);
    void offerNewVersion(const UpdateCheckOutcome& outcome);
    QString text(std::string_view key) const;

    UpdateSettings settings_;
    TextLookup text_;
    QWidget* window_;
    std::unique_ptr<UpdateCheckThread> thread_;
};

}  // namespace mirvale
