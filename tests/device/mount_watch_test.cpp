// Noticing plugged-in cards: the mountinfo table, the mount points that appear in it, and the
// watch thread that reports them.

#include "device/mount_watch.h"
#include "device/recorder_card.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <sys/mount.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds one mountinfo line: mount ID, parent 1, device 8:1, root /, the mount point, its options,
// two optional fields, the dash, then type vfat, the source and its options.
std::string infoLine(int id, const std::string& mountPoint, const std::string& source)
{
    return std::to_string(id) + " 1 8:1 / " + mountPoint + " rw,relatime shared:1 master:2 - vfat " + source +
           " rw\n";
}

// Replaced in one step, as the kernel's table never shows half a change.
void writeTable(const fs::path& file, const std::string& text)
{
    // Written beside the table and renamed over it, so a concurrent poll reads either the old
    // table or the new one in full.
    const fs::path next = file.string() + ".new";
    std::ofstream(next, std::ios::trunc) << text;
    fs::rename(next, file);
}

TEST(MountInfo, MountPointAndSourceWithOptionalFieldsAndEscapes)
{
    // The second line has no optional fields before the dash and an octal-escaped space (\040) in
    // its mount point; the third has too few fields and is dropped, so two entries remain.
    const auto entries = parseMountInfo(infoLine(36, "/", "/dev/sda1") +
                                        "37 36 8:17 / /media/ann/CARD\\040ONE rw - vfat /dev/sdb1 rw\n"
                                        "short line\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].device, "/dev/sda1");
    EXPECT_EQ(entries[1].mountPoint, fs::path("/media/ann/CARD ONE"));
    EXPECT_EQ(entries[1].device, "/dev/sdb1");
}

TEST(MountWatch, ReportsOnlyMountPointsThatAppeared)
{
    TempDir dir;
    const fs::path table = dir / "mountinfo";
    const std::string base = infoLine(1, "/", "/dev/sda1");
    writeTable(table, base + infoLine(2, "/media/old", "/dev/sdb1"));
    MountWatch watch(table);
    EXPECT_TRUE(watch.poll().empty());  // what is mounted at the start is not an arrival

    writeTable(table, base + infoLine(2, "/media/old", "/dev/sdb1") + infoLine(3, "/media/new", "/dev/sdc1"));
    EXPECT_EQ(watch.poll(), std::vector<fs::path>{"/media/new"});
    // The same table polled again reports nothing: a mount point is reported once for each
    // appearance.
    EXPECT_TRUE(watch.poll().empty());

    writeTable(table, base);  // both removed
    EXPECT_TRUE(watch.poll().empty());
    fs::remove(table);        // a table that cannot be read changes nothing
    EXPECT_TRUE(watch.poll().empty());
    writeTable(table, base + infoLine(4, "/media/new", "/dev/sdc1"));
    // /media/new comes back under a new ID after it went away, so it counts as arriving again; the
    // unreadable table in between did not undo the removal the watch had already seen.
    EXPECT_EQ(watch.poll(), std::vector<fs::path>{"/media/new"});
}

TEST(MountWatch, TheThreadCallsBackOnArrivalAndStops)
{
    TempDir dir;
    const fs::path table = dir / "mountinfo";
    writeTable(table, infoLine(1, "/", "/dev/sda1"));
    std::mutex m;
    std::condition_variable cv;
    std::vector<fs::path> seen;
    MountWatch watch(table);
    watch.start(
        [&](const std::vector<fs::path>& arrived) {
            const std::lock_guard lock(m);
            seen.insert(seen.end(), arrived.begin(), arrived.end());
            cv.notify_all();
        },
        std::chrono::milliseconds(10));
    writeTable(table, infoLine(1, "/", "/dev/sda1") + infoLine(2, "/media/card", "/dev/sdb1"));
    {
        std::unique_lock lock(m);
        // Waits up to 10 seconds for the callback on the watch thread; the predicate also covers a
        // callback that ran before the wait began.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); }));
        EXPECT_EQ(seen, std::vector<fs::path>{"/media/card"});
    }
    watch.stop();
    writeTable(table, infoLine(1, "/", "/dev/sda1") + infoLine(3, "/media/later", "/dev/sdc1"));
    // Five poll intervals give a watch that had not stopped time to report /media/later; seen must
    // still hold the single earlier path.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::lock_guard lock(m);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(MountWatch, TheKernelTableWakesTheWatchAtOnce)
{
    // Needs the right to mount, here or in a namespace; otherwise the test passes without checking
    // anything.
    if (!test::mountsHereOrInANamespace())
        return;
    TempDir dir;
    const fs::path point = dir / "card";
    fs::create_directories(point);
    std::mutex m;
    std::condition_variable cv;
    std::vector<fs::path> seen;
    MountWatch watch;  // /proc/self/mountinfo, with an interval far longer than the wait below
    watch.start(
        [&](const std::vector<fs::path>& arrived) {
            const std::lock_guard lock(m);
            seen.insert(seen.end(), arrived.begin(), arrived.end());
            cv.notify_all();
        },
        std::chrono::minutes(10));
    // With a ten-minute interval, a report within the 5-second wait below can only come from the
    // watch waking on the change to the kernel table.
    ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    std::unique_lock lock(m);
    const bool woke = cv.wait_for(lock, std::chrono::seconds(5), [&] {
        return std::find(seen.begin(), seen.end(), point) != seen.end();
    });
    // The lock is dropped before unmounting, so a callback that fires on the unmount can take it.
    lock.unlock();
    ::umount2(point.c_str(), MNT_DETACH);
    EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace mirvale
