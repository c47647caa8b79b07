#pragma once
// The one way across threads for the windows. A worker never touches a widget, the application
// object or the dictionary: it hands a call to the thread of a QObject (a window's, the UI
// thread), and asks the user through WorkerQuestions, which a closing window answers at once.

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace mirvale {

// Runs `call` later on the thread of `context`, after the events already queued there; it is
// dropped when `context` is destroyed first. Safe from any thread.
#if defined(__SANITIZE_THREAD__)
// Qt's event queue locks with futexes ThreadSanitizer does not see, so it would take everything a
// call carries across for a race. In such a build the hand-over also passes this mutex: the call
// is posted while it is held and takes it once before it runs.
std::mutex& handOverSeenBySanitizer();
#endif

template <class Call>
void runOnUiThread(QObject* context, Call&& call)
{
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard posting(handOverSeenBySanitizer());
    QMetaObject::invokeMethod(
        context,
        [call = std::forward<Call>(call)]() mutable {
            { const std::lock_guard taken(handOverSeenBySanitizer()); }
            call();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
#endif
}

// Questions from workers to the user, shown on the owner's thread one call at a time. A worker
// waits for the answer without polling; cancelAll() (called when the owner closes, and by the
// destructor) answers every waiting and every later question "no" at once, so a worker that is
// then joined never waits for a question nobody will see.
class WorkerQuestions : public QObject {
public:
    explicit WorkerQuestions(QObject* owner);
    ~WorkerQuestions() override;

    // From a worker: runs `show` on the owner's thread (it asks and gives the answer) and waits
    // for it. False when the answer is no or the questions were cancelled before it came. Called
    // on the owner's thread itself, `show` runs at once.
    bool ask(std::function<bool()> show);
    // Every waiting question is answered no, and so is every later one, until reopen().
    void cancelAll();
    void reopen();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        unsigned long long cancelSerial = 0;  // a question asked before a cancel stays cancelled
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mirvale
