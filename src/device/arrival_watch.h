#pragma once
// Notices the recorder being plugged in. It looks at the platform's HID device list (the
// names under /sys/class/hidraw) or, for the simulator, at its socket file, and reports an
// arrival whenever something appears that was not there at the last look. Looking twice a
// second costs nothing and needs neither udev rules nor privileges.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace mirvale {

// What is present now, as names that change when something is plugged in.
using PresenceProbe = std::function<std::set<std::string>()>;

// The hidraw devices of the system.
std::set<std::string> hidrawDevices(const std::filesystem::path& classFolder = "/sys/class/hidraw");
// The socket at `path` as its file identity: a simulator started again binds a new socket.
std::set<std::string> socketPresence(const std::filesystem::path& path);

class ArrivalWatch {
public:
    // `arrived` is called on the watch's thread.
    ArrivalWatch(PresenceProbe probe, std::function<void()> arrived,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~ArrivalWatch();  // stops and waits for the thread
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mirvale
