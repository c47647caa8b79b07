#pragma once
// Noticing memory cards as they are plugged in: a watch over the mount table that reports the
// mount points that appeared since it last looked. On /proc/self/mountinfo the kernel wakes the
// watch as soon as the table changes; any other file (tests, systems without /proc) is compared
// at every interval.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace mirvale {

class MountWatch {
public:
    // Mount points that appeared, in table order. Called on the watch's own thread, which
    // stop() joins: the callback must not call stop() itself.
    using ArrivalFn = std::function<void(const std::vector<std::filesystem::path>& mountPoints)>;

    explicit MountWatch(std::filesystem::path mountInfo = "/proc/self/mountinfo");
    ~MountWatch();  // stops the thread
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    // Reads the table and returns the mount points that were not in it at the last reading.
    // The first reading only takes note of what is mounted already. An unreadable table counts
    // as unchanged, so a passing read error never makes every volume look new.
    std::vector<std::filesystem::path> poll();

    // Takes note of the current table, then calls `onArrival` from a thread of its own whenever
    // mount points appear. `interval` bounds the wait between readings.
    void start(ArrivalFn onArrival, std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    void stop();

private:
    void run(int tableFd, const ArrivalFn& onArrival, std::chrono::milliseconds interval);

    std::filesystem::path mountInfo_;
    std::mutex mutex_;  // serialises poll() between the thread and direct callers
    bool primed_ = false;
    std::set<std::filesystem::path> known_;
    int wakeFd_ = -1;  // an eventfd that interrupts the wait on stop()
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace mirvale
