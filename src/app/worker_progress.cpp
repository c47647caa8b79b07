/*
 * Keeps the current dialog in dialog_ and parks closed dialogs in closed_ while setValue is on the
 * stack, with settingValue_ counting the nested setValue calls. Parked dialogs are deleted only
 * when the outermost call returns or when the object is destroyed.
 */
#include "app/worker_progress.h"

#include <utility>

namespace mirvale {

WorkerProgress::~WorkerProgress()
{
    close();
    deleteClosed();
}

void WorkerProgress::show(QProgressDialog* dialog)
{
    close();
    dialog_ = dialog;
}

void WorkerProgress::setValue(int value)
{
    // A local copy is used because a nested call can clear dialog_.
    const QPointer<QProgressDialog> dialog = dialog_;
    if (!dialog)
        return;
    ++settingValue_;
    dialog->setValue(value);
    --settingValue_;
    if (settingValue_ == 0)
        deleteClosed();
}

void WorkerProgress::close()
{
    QProgressDialog* dialog = std::exchange(dialog_, nullptr).data();
    if (!dialog)
        return;
    if (settingValue_ > 0) {
        dialog->hide();
        closed_.emplace_back(dialog);
        return;
    }
    delete dialog;
}

void WorkerProgress::deleteClosed()
{
    for (const QPointer<QProgressDialog>& dialog : std::exchange(closed_, {}))
        delete dialog.data();
}

}  // namespace mirvale
