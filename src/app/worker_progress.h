#pragma once
// A progress dialog moved on by a worker's calls handed to the UI thread. A modal
// QProgressDialog runs the event loop inside setValue, so the call that ends the work (and
// closes the dialog) can arrive while setValue is still on the stack: the dialog is then hidden
// at once and deleted when setValue has returned, never under itself.

#include <QPointer>
#include <QProgressDialog>

#include <vector>

namespace mirvale {

class WorkerProgress {
public:
    WorkerProgress() = default;
    WorkerProgress(const WorkerProgress&) = delete;
    WorkerProgress& operator=(const WorkerProgress&) = delete;
    ~WorkerProgress();

    // Takes `dialog` over (it stays a child of its window); the dialog before it is closed.
    void show(QProgressDialog* dialog);
    void setValue(int value);
    // Hides and deletes the dialog: at once, or when the setValue running the event loop returns.
    void close();
    QProgressDialog* dialog() const { return dialog_.data(); }

private:
    void deleteClosed();

    QPointer<QProgressDialog> dialog_;
    std::vector<QPointer<QProgressDialog>> closed_;
    int settingValue_ = 0;
};

}  // namespace mirvale
