/*
 * Lets worker threads ask the user questions on the owner's thread and block until the question is
 * answered or cancelled. ask posts `show` through runOnUiThread and waits on the shared State's
 * condition variable, which the posted call and cancelAll both notify. cancelSerial counts
 * cancels, so a question posted before a cancel neither runs nor counts as yes, even after
 * reopen().
 */
#include "ui_thread/ui_thread.h"

#include <QThread>

#include <optional>

namespace mirvale {

#if defined(__SANITIZE_THREAD__)
std::mutex& handOverSeenBySanitizer()
{
    static std::mutex mutex;
    return mutex;
}
#endif

WorkerQuestions::WorkerQuestions(QObject* owner) : QObject(owner) {}

WorkerQuestions::~WorkerQuestions()
{
    // Cancelling here wakes every worker still waiting, and each one returns false.
    cancelAll();
}

bool WorkerQuestions::ask(std::function<bool()> show)
{
    if (QThread::currentThread() == thread()) {
        bool cancelled = false;
        {
            const std::lock_guard lock(state_->mutex);
            cancelled = state_->cancelled;
        }
        return !cancelled && show();
    }
    struct Answer {
        std::optional<bool> yes;
    };
    const auto answer = std::make_shared<Answer>();
    // The posted call holds its own shared_ptr to State, so the mutex and flags it checks are
    // still alive even when it runs after this object is gone.
    const std::shared_ptr<State> state = state_;
    unsigned long long serial = 0;
    {
        const std::lock_guard lock(state->mutex);
        if (state->cancelled)
            return false;
        serial = state->cancelSerial;
    }
    runOnUiThread(this, [state, answer, serial, show = std::move(show)] {
        {
            const std::lock_guard lock(state->mutex);
            if (state->cancelled || state->cancelSerial != serial)
                return;  // the worker has its "no" already
        }
        const bool yes = show();
        {
            const std::lock_guard lock(state->mutex);
            answer->yes = yes;
        }
        state->changed.notify_all();
    });
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return answer->yes.has_value() || state->cancelSerial != serial; });
    // A yes that arrives together with a cancel still counts as no, because the serial has moved
    // on.
    return answer->yes.value_or(false) && state->cancelSerial == serial;
}

void WorkerQuestions::cancelAll()
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
        ++state_->cancelSerial;
    }
    state_->changed.notify_all();
}

void WorkerQuestions::reopen()
{
    const std::lock_guard lock(state_->mutex);
    // cancelSerial is not reset here, so questions posted before the cancel stay dropped.
    state_->cancelled = false;
}

}  // namespace mirvale
