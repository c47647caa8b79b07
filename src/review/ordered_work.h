#pragma once
// Independent jobs run on a few threads, their results handed back in the order the jobs were
// submitted. The whole-record work uses it for pages and stretches that need nothing of one
// another: the caller keeps what runs from one to the next (the filters, the merging) and the
// cores share the rest.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace mirvale {

// Worker threads for the machine beside the thread that hands out the jobs and helps with them
// while it waits: one fewer than there are cores, at most `most`.
inline unsigned workersForCores(unsigned most = 4)
{
    return std::clamp(std::thread::hardware_concurrency(), 2u, most + 1) - 1;
}

template <class Result>
class OrderedWork {
public:
    using Job = std::function<Result()>;

    // With no threads every job runs at once inside submit().
    explicit OrderedWork(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
    // Jobs not yet started are dropped; running ones are waited for.
    ~OrderedWork()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        changed_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    void submit(Job job)
    {
        if (workers_.empty()) {
            Slot slot;
            run(job, slot);
            slots_.push_back(std::move(slot));
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            jobs_.emplace_back(submitted_++, std::move(job));
            slots_.emplace_back();
        }
        changed_.notify_one();
    }

    // Jobs submitted whose results were not taken yet.
    std::size_t waiting() const
    {
        const std::lock_guard lock(mutex_);
        return slots_.size();
    }

    // The result of the oldest job not taken yet, once it is there; rethrows what the job threw.
    // Only with a job waiting. Until the result is there this thread runs jobs not yet started
    // itself: the work goes on when the workers get no core (a busy machine, a low priority).
    Result next()
    {
        std::unique_lock lock(mutex_);
        while (!slots_.front().done && !jobs_.empty())
            runNext(lock);
        changed_.wait(lock, [this] { return slots_.front().done; });
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        ++taken_;
        lock.unlock();
        if (slot.error)
            std::rethrow_exception(slot.error);
        return std::move(*slot.result);
    }

private:
    struct Slot {
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr error;
    };

    static void run(Job& job, Slot& slot)
    {
        try {
            slot.result.emplace(job());
        } catch (...) {
            slot.error = std::current_exception();
        }
        slot.done = true;
    }

    // Runs the oldest job not started, outside the lock.
    void runNext(std::unique_lock<std::mutex>& lock)
    {
        auto [index, job] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Slot done;
        run(job, done);
        lock.lock();
        // The slots before `taken_` are gone; the deque holds the rest in order.
        slots_[index - taken_] = std::move(done);
        changed_.notify_all();
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            runNext(lock);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::size_t, Job>> jobs_;
    std::deque<Slot> slots_;       // of every job not taken yet, oldest first
    std::size_t submitted_ = 0;
    std::size_t taken_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace mirvale
