#include "device/mount_watch.h"

#include "device/recorder_card.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace mirvale {

namespace fs = std::filesystem;

MountWatch::MountWatch(fs::path mountInfo) : mountInfo_(std::move(mountInfo)) {}

MountWatch::~MountWatch()
{
    stop();
}

std::vector<fs::path> MountWatch::poll()
{
    std::ifstream in(mountInfo_);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<fs::path> arrived;
    const std::lock_guard lock(mutex_);
    if (!in) {
        return arrived;
    }
    std::set<fs::path> now;
    for (const MountEntry& entry : parseMountInfo(text.str())) {
        if (primed_ && !known_.contains(entry.mountPoint) && !now.contains(entry.mountPoint))
            arrived.push_back(entry.mountPoint);
        now.insert(entry.mountPoint);
    }
    known_ = std::move(now);
    primed_ = true;
    return arrived;
}

void MountWatch::start(ArrivalFn onArrival, std::chrono::milliseconds interval)
{
    stop();
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    stopping_ = false;
    // Opened before the first reading: the kernel signals changes made after the open, so none
    // made between the reading and the thread's first wait can go unnoticed.
    const int tableFd = ::open(mountInfo_.c_str(), O_RDONLY | O_CLOEXEC);
    poll();
    thread_ = std::thread([this, tableFd, onArrival = std::move(onArrival), interval] {
        run(tableFd, onArrival, interval);
    });
}

void MountWatch::stop()
{
    stopping_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void MountWatch::run(int tableFd, const ArrivalFn& onArrival, std::chrono::milliseconds interval)
{
    // The kernel flags a change of the mount table as an exceptional condition on the open
    // mountinfo file; on a plain file that flag never comes and the interval does the work.
    while (!stopping_) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {tableFd, POLLPRI, 0}};
        const int n = ::poll(fds, tableFd >= 0 ? 2 : 1, static_cast<int>(interval.count()));
        if (stopping_)
            break;
        if (n < 0 && errno != EINTR)
            break;
        const std::vector<fs::path> arrived = poll();
        if (!arrived.empty() && onArrival)
            onArrival(arrived);
    }
    if (tableFd >= 0)
        ::close(tableFd);
}

}  // namespace mirvale
