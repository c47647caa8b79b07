// Finding the recorder card among mounted volumes: the mount table, the automount roots, the
// removable flag of block devices and extra roots, with folders standing in for all of them.

#include "device/recorder_card.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFileBytes;

TEST(MountTable, FieldsAreSplitAndEscapesDecoded)
{
    // The table mixes a well-formed root line, an escaped mount point, a line with too few fields
    // and a blank line. Three entries are expected, so the malformed line and the empty line are
    // skipped and do not make the parse fail.
    const auto entries = parseMountTable(
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /media/ann/CARD\\040ONE vfat rw 0 0\n"
        "broken-line\n"
        "\n"
        "/dev/sdc1 /run/media/bob/tab\\011back\\134slash vfat rw 0 0\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].device, "/dev/sdb1");
    // The mount table writes a space inside a path as a three-digit octal escape, so \040 must
    // come back as a plain space in the decoded mount point.
    EXPECT_EQ(entries[1].mountPoint, fs::path("/media/ann/CARD ONE"));
    // \011 decodes to a tab and \134 to one backslash. Every escape in a field is decoded, not
    // only the first one.
    EXPECT_EQ(entries[2].mountPoint, fs::path("/run/media/bob/tab\tback\\slash"));
}

TEST(MountTable, BelowAFolderMeansInsideItNotBesideIt)
{
    EXPECT_TRUE(isBelowFolder("/media/ann/CARD", "/media"));
    // A trailing separator on the folder gives the same answer as without one.
    EXPECT_TRUE(isBelowFolder("/media/CARD", "/media/"));
    // A folder is not below itself, so a mount point equal to an automount root does not count.
    EXPECT_FALSE(isBelowFolder("/media", "/media"));
    // /mediaX shares the characters of /media but is a sibling, so a plain string-prefix test
    // would wrongly accept it.
    EXPECT_FALSE(isBelowFolder("/mediaX/CARD", "/media"));
    // /run/media ends in "media" but lies outside /media.
    EXPECT_FALSE(isBelowFolder("/run/media", "/media"));
}

// A machine in a folder: automount roots, a /sys/block with removable flags, and volumes.
struct Machine {
    // The members below are derived from dir in their initializers, so dir must stay declared
    // first: members are initialized in declaration order.
    TempDir dir;
    fs::path media = dir / "media";
    fs::path runMedia = dir / "run/media";
    fs::path sysBlock = dir / "sys/block";

    Machine()
    {
        fs::create_directories(media);
        fs::create_directories(runMedia);
        // The layout copies /sys/block: sda is a fixed disk, and sdb and mmcblk0 are removable.
        // Each partition is a subfolder of its disk.
        disk("sda", false, {"sda1"});
        disk("sdb", true, {"sdb1"});
        disk("mmcblk0", true, {"mmcblk0p1"});
    }
    void disk(const std::string& name, bool removable, const std::vector<std::string>& partitions)
    {
        fs::create_directories(sysBlock / name);
        // The removable flag is a one-line file holding 1 or 0, which the search reads per disk.
        std::ofstream(sysBlock / name / "removable") << (removable ? "1\n" : "0\n");
        for (const std::string& p : partitions)
            fs::create_directories(sysBlock / name / p);
    }
    // A card volume is marked by a 40-byte file named SN. Any other volume is an empty folder.
    fs::path volume(const fs::path& at, bool card)
    {
        fs::create_directories(at);
        if (card)
            writeFileBytes(at / "SN", std::vector<std::uint8_t>(40, '0'));
        return at;
    }
    // Only the mount table, the two automount roots and the block folder are set. extraRoots keeps
    // whatever CardSearch starts with.
    CardSearch search(const std::string& table) const
    {
        CardSearch s;
        s.mountTable = table;
        s.automountRoots = {media, runMedia};
        s.sysBlock = sysBlock;
        return s;
    }
};

std::string line(const std::string& device, const fs::path& at)
{
    // Type and options are fixed. The paths used here contain no blanks, so no escaping is needed.
    return device + " " + at.string() + " vfat rw 0 0\n";
}

TEST(FindRecorderCard, TheFirstDriveWithAnIdentityFile)
{
    Machine m;
    const fs::path usbStick = m.volume(m.media / "ann/STICK", false);        // no SN
    const fs::path card = m.volume(m.runMedia / "ann/CARD", true);
    const fs::path later = m.volume(m.media / "ann/CARD2", true);
    // This volume lies outside the automount roots and is mounted from sda, whose removable flag
    // is 0.
    const fs::path fixedDisk = m.volume(m.dir / "data", true);               // SN, but not a drive
    const fs::path removable = m.volume(m.dir / "mnt/sd", true);             // on a removable disk
    const fs::path snFolder = m.volume(m.media / "ann/ODD", false);
    fs::create_directories(snFolder / "SN");                                // SN is a folder here

    struct Case {
        const char* what;
        std::string table;
        fs::path expected;
    };
    for (const Case& c : {
             // usbStick is listed first but has no SN. card is the first entry with one, so it
             // wins over later even though later also has an SN. Table order decides, not the
             // order of the roots.
             Case{"automount roots in table order", line("/dev/sdc1", usbStick) + line("/dev/sdd1", card) + line("/dev/sde1", later), card},
             Case{"a fixed disk does not count", line("/dev/sda1", fixedDisk), {}},
             Case{"a partition of a removable disk", line("/dev/sda1", fixedDisk) + line("/dev/mmcblk0p1", removable), removable},
             Case{"a whole removable disk", line("/dev/sdb", removable), removable},
             Case{"SN must be a file", line("/dev/sdc1", snFolder), {}},
             Case{"a volume that is gone", line("/dev/sdc1", m.media / "gone"), {}},
             Case{"no table", "", {}},
         }) {
        // Every case runs on the same machine, and only the table changes between them.
        EXPECT_EQ(FindRecorderCard(m.search(c.table)), c.expected) << c.what;
    }
}

TEST(FindRecorderCard, ExtraRootsFromTheSettings)
{
    Machine m;
    const fs::path extra = m.dir / "cards";
    const fs::path mounted = m.volume(extra / "CARD", true);
    CardSearch s = m.search(line("/dev/sda1", mounted));
    // mounted comes from the fixed disk and lies outside the automount roots, so on its own it
    // does not count as a drive.
    EXPECT_EQ(FindRecorderCard(s), fs::path());  // not a drive without the extra root
    // Listing its parent as an extra root makes a mount below it count.
    s.extraRoots = {extra};
    EXPECT_EQ(FindRecorderCard(s), mounted);

    // A folder standing in for a card, with no mount at all: the root itself or a subfolder.
    s.mountTable.clear();
    const fs::path plain = m.dir / "plain";
    m.volume(plain / "b", true);
    m.volume(plain / "a", false);
    // The missing root comes first, so an absent root is skipped instead of ending the search.
    s.extraRoots = {m.dir / "missing", plain};
    // plain has no SN of its own yet. Among its subfolders, a lacks one and b has one, so b is the
    // result.
    EXPECT_EQ(FindRecorderCard(s), plain / "b");
    // Once plain itself holds an SN, the root is preferred over its subfolders.
    m.volume(plain, true);
    EXPECT_EQ(FindRecorderCard(s), plain);
}

}  // namespace
}  // namespace mirvale
