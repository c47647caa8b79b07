/*
 * Supplies two presence probes and a thread that polls one. hidrawDevices gives the entry names of
 * a folder, and socketPresence gives a socket's device, inode and status-change time, so a socket
 * bound again reads as a new name. The watch thread waits on the condition variable for each
 * interval, probes without the lock, and calls `arrived` when any name is new since the last
 * probe. The destructor sets stopping_ under the mutex and notifies, so the wait ends early.
 */
#include "device/arrival_watch.h"

#include <sys/stat.h>

#include <algorithm>

namespace mirvale {

std::set<std::string> hidrawDevices(const std::filesystem::path& classFolder)
{
    std::set<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder gives an empty set; an error partway through stops the loop
    // and keeps what was read so far.
    for (std::filesystem::directory_iterator it(classFolder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

std::set<std::string> socketPresence(const std::filesystem::path& path)
{
    struct stat st{};
    // A missing path or a file that is not a socket counts as nothing present.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) +
            "." + std::to_string(st.st_ctim.tv_nsec)};
}

ArrivalWatch::ArrivalWatch(PresenceProbe probe, std::function<void()> arrived, std::chrono::milliseconds interval)
{
    // What is there at the start is the caller's to handle (it looks for the recorder itself).
    std::set<std::string> known = probe();
    thread_ = std::thread([this, probe = std::move(probe), arrived = std::move(arrived), interval,
                           known = std::move(known)]() mutable {
        std::unique_lock lock(mutex_);
        // With the predicate, wait_for returns true once stopping_ is set, which ends the loop;
        // after a plain timeout it returns false and another probe follows.
        while (!stop_.wait_for(lock, interval, [this] { return stopping_; })) {
            // The probe and the callback run unlocked, so the destructor can set stopping_
            // meanwhile; because known is replaced on every pass, a device that goes and comes
            // back counts as arriving again.
            lock.unlock();
            std::set<std::string> now = probe();
            const bool appeared = std::any_of(now.begin(), now.end(), [&known](const std::string& n) {
                return !known.contains(n);
            });
            known = std::move(now);
            if (appeared)
                arrived();
            lock.lock();
        }
    });
}

ArrivalWatch::~ArrivalWatch()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

}  // namespace mirvale
