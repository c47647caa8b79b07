#include "device/ui/http_request_dlg.h"

#include "ui_thread/ui_thread.h"

#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace mirvale {

CHTTPRequest::CHTTPRequest(QWidget* parent, const QString& title, ConfirmCancel confirm)
    : QDialog(parent),
      confirm_(std::move(confirm)),
      control_([this](int percent, std::uint64_t, std::uint64_t) {
          // Called on the transfer thread: the bar is set on the dialog's own thread.
          runOnUiThread(this, [this, percent] { showProgress(percent); });
      })
{
    setObjectName(QStringLiteral("c114"));
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("c1238"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("c1241"));
    status_->setEnabled(false);
    cancel_ = new QPushButton(QDialog::tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("c2"));
    connect(cancel_, &QPushButton::clicked, this, &CHTTPRequest::reject);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    setMinimumWidth(360);
}

CHTTPRequest::~CHTTPRequest()
{
    if (thread_.joinable()) {
        control_.cancel();
        thread_.join();
    }
}

bool CHTTPRequest::askCancel(QWidget* dialog)
{
    return QMessageBox::question(dialog, dialog->windowTitle(), QStringLiteral("是否确定取消更新"),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

void CHTTPRequest::start(Transfer transfer)
{
    thread_ = std::thread([this, transfer = std::move(transfer)] {
        threadResult_ = transfer(control_);
        const bool completed = threadResult_.completed();
        runOnUiThread(this, [this, completed] { transferEnded(completed); });
    });
}

void CHTTPRequest::showProgress(int percent)
{
    progress_->setValue(percent);
}

void CHTTPRequest::transferEnded(bool completed)
{
    ended_ = true;
    completed_ = completed;
    if (completed)
        progress_->setValue(100);
    // While the cancel question is open the dialog closes once it is answered.
    if (!asking_)
        done(completed ? QDialog::Accepted : QDialog::Rejected);
}

void CHTTPRequest::reject()
{
    if (asking_)
        return;
    if (ended_) {
        QDialog::reject();
        return;
    }
    control_.pause();
    asking_ = true;
    const bool cancel = confirm_(this);
    asking_ = false;
    if (cancel) {
        userCancelled_ = true;
        control_.cancel();
        QDialog::reject();
        return;
    }
    control_.resume();
    if (ended_)  // the transfer ended while the question was open
        done(completed_ ? QDialog::Accepted : QDialog::Rejected);
}

DownloadResult CHTTPRequest::Run(QWidget* parent, const QString& title, Transfer transfer, ConfirmCancel confirm)
{
    CHTTPRequest dialog(parent, title, std::move(confirm));
    dialog.start(std::move(transfer));
    dialog.exec();
    // The dialog also ends when the program is told to quit: the transfer then stops at once.
    if (!dialog.ended_)
        dialog.control_.cancel();
    dialog.thread_.join();
    DownloadResult result = dialog.threadResult_;
    // Also when the last bytes were stored while the question was open: the user said no.
    if (dialog.userCancelled_)
        result.status = DownloadStatus::Cancelled;
    return result;
}

}  // namespace mirvale
