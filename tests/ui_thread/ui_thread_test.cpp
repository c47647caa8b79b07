#include "ui_thread/ui_thread.h"

#include "common/qt_test_app.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace mirvale::test {
namespace {

// Runs the posted calls until `done` holds.
template <class Done>
void runUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

TEST(RunOnUiThread, CallsFromAWorkerRunOnTheObjectsThreadInOrderAndNotAfterItIsGone)
{
    testApplication();
    QObject window;
    std::vector<int> seen;
    std::vector<QThread*> threads;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            runOnUiThread(&window, [&, i] {
                seen.push_back(i);
                threads.push_back(QThread::currentThread());
            });
    });
    worker.join();
    runUntil([&] { return seen.size() == 5; });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    for (QThread* thread : threads)
        EXPECT_EQ(thread, window.thread());

    bool ranAfterDeletion = false;
    auto* gone = new QObject;
    std::thread([&] { runOnUiThread(gone, [&] { ranAfterDeletion = true; }); }).join();
    delete gone;
    bool fence = false;
    runOnUiThread(&window, [&] { fence = true; });  // queued after the dropped call
    runUntil([&] { return fence; });
    EXPECT_FALSE(ranAfterDeletion);
}

TEST(WorkerQuestions, AWorkerGetsTheAnswerGivenOnTheOwnersThread)
{
    testApplication();
    QObject window;
    WorkerQuestions questions(&window);
    for (const bool given : {true, false}) {
        QThread* askedOn = nullptr;
        std::atomic<bool> answered = false;
        bool answer = !given;
        std::thread worker([&] {
            answer = questions.ask([&] {
                askedOn = QThread::currentThread();
                return given;
            });
            answered = true;
            runOnUiThread(&window, [] {});  // wakes the loop below
        });
        runUntil([&] { return answered.load(); });
        worker.join();
        EXPECT_EQ(answer, given);
        EXPECT_EQ(askedOn, window.thread());
    }
    // Asked on the owner's own thread, the question is shown at once.
    EXPECT_TRUE(questions.ask([] { return true; }));
}

// A window that closes while its question waits answers it "no" at once, whatever the question
// would have said, and every later question too: a worker joined at closing never hangs.
TEST(WorkerQuestions, ClosingTheOwnerAnswersWaitingAndLaterQuestionsNo)
{
    testApplication();
    QObject window;
    WorkerQuestions questions(&window);
    std::promise<void> shown;
    bool shownAgain = false;
    auto answer = std::async(std::launch::async, [&] {
        return questions.ask([&] {
            shown.set_value();
            questions.cancelAll();  // the window closes while its question is open
            return true;
        });
    });
    auto shownFuture = shown.get_future();
    runUntil([&] { return shownFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_FALSE(answer.get());
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     return questions.ask([&] { return shownAgain = true; });
                 }).get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(shownAgain);

    questions.reopen();
    std::atomic<bool> answered = false;
    bool again = false;
    std::thread worker([&] {
        again = questions.ask([] { return true; });
        answered = true;
        runOnUiThread(&window, [] {});
    });
    runUntil([&] { return answered.load(); });
    worker.join();
    EXPECT_TRUE(again);
}

// A window closes with a question queued but not yet shown: the worker it then joins is
// answered "no" at once, and the question never shows.
TEST(WorkerQuestions, AQuestionNotYetShownIsAnsweredNoWhenTheOwnerCloses)
{
    testApplication();
    QObject window;
    WorkerQuestions questions(&window);
    std::atomic<bool> shown = false;
    std::promise<void> asking;
    std::thread worker([&] {
        asking.set_value();
        EXPECT_FALSE(questions.ask([&] { return shown = true; }));
    });
    asking.get_future().wait();
    questions.cancelAll();  // the window's closing, before its thread ran the question
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace mirvale::test
