// Jobs on a few threads, their results in the order of the jobs.

#include "review/ordered_work.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvale {
namespace {

TEST(OrderedWork, ResultsComeInTheOrderOfTheJobsWhicheverFinishesFirst)
{
    for (const unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(threads);
        OrderedWork<int> work(threads);
        std::vector<int> results;
        for (int i = 0; i < 40; ++i) {
            work.submit([i] { return i * i; });
            if (work.waiting() > 5)
                results.push_back(work.next());
        }
        while (work.waiting() > 0)
            results.push_back(work.next());
        ASSERT_EQ(results.size(), 40u);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i);
    }
    // The first job ends only once the second has ended: its result still comes first.
    OrderedWork<std::string> work(2);
    std::promise<void> secondDone;
    work.submit([done = secondDone.get_future().share()] {
        done.wait();
        return std::string("first");
    });
    work.submit([&secondDone] {
        secondDone.set_value();
        return std::string("second");
    });
    EXPECT_EQ(work.next(), "first");
    EXPECT_EQ(work.next(), "second");
    EXPECT_EQ(work.waiting(), 0u);
}

// The only worker is held by the first job until the second has run: the thread waiting for the
// first result runs the second itself.
TEST(OrderedWork, TheWaitingThreadRunsJobsTheWorkersCannotTake)
{
    OrderedWork<int> work(1);
    std::promise<void> firstStarted;
    std::promise<void> secondDone;
    work.submit([&firstStarted, done = secondDone.get_future().share()] {
        firstStarted.set_value();
        done.wait();
        return 1;
    });
    firstStarted.get_future().wait();
    work.submit([&secondDone] {
        secondDone.set_value();
        return 2;
    });
    EXPECT_EQ(work.next(), 1);
    EXPECT_EQ(work.next(), 2);
}

TEST(OrderedWork, AJobsErrorComesAtItsTurnAndTheLaterResultsStill)
{
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        OrderedWork<int> work(threads);
        work.submit([] { return 1; });
        work.submit([]() -> int { throw std::runtime_error("unreadable"); });
        work.submit([] { return 3; });
        EXPECT_EQ(work.next(), 1);
        EXPECT_THROW(work.next(), std::runtime_error);
        EXPECT_EQ(work.next(), 3);
    }
}

}  // namespace
}  // namespace mirvale
