#pragma once
// The download progress dialog: runs one download on a worker thread, shows its progress and
// lets the user cancel it after confirming. The transfer holds while the question is open and
// goes on where it stopped when the user keeps it.

#include "device/http_client.h"

#include <QDialog>

#include <functional>
#include <thread>

class QProgressBar;
class QLabel;
class QPushButton;

namespace mirvale {

class CHTTPRequest : public QDialog {
    Q_OBJECT
public:
    using Transfer = std::function<DownloadResult(DownloadControl&)>;
    // Asks whether to cancel the download; true cancels it.
    using ConfirmCancel = std::function<bool(QWidget* dialog)>;

    // Shows the dialog modally while `transfer` runs on its own thread; returns its result
    // (Cancelled when the user cancelled). The thread has ended when Run returns.
    static DownloadResult Run(QWidget* parent, const QString& title, Transfer transfer,
                              ConfirmCancel confirm = askCancel);

    // The question shown on Cancel, Escape or the close box.
    static bool askCancel(QWidget* dialog);

protected:
    void reject() override;  // Cancel, Escape and the close box

private:
    CHTTPRequest(QWidget* parent, const QString& title, ConfirmCancel confirm);
    ~CHTTPRequest() override;
    void start(Transfer transfer);
    void showProgress(int percent);
    void transferEnded(bool completed);

    ConfirmCancel confirm_;
    DownloadControl control_;
    std::thread thread_;
    DownloadResult threadResult_;  // written by the transfer thread, read after it ended
    bool ended_ = false;
    bool completed_ = false;
    bool asking_ = false;
    bool userCancelled_ = false;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace mirvale
