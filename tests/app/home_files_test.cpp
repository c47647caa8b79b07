// The shell's own files in the program home hold health data: the home and everything the
// shell writes there are the user's alone, a pipe under a file's name is passed over without
// waiting, and a link there is never followed.

#include "app/configuration.h"
#include "app/program_home.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <sys/stat.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

ProgramHome homeAt(const fs::path& folder)
{
    const std::string text = folder.string();
    return ProgramHome([text](const char* name) { return std::string(name) == "MIRVALE_HOME" ? text.c_str() : nullptr; },
                       {}, {});
}

unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ShellHomeFiles, TheHomeAndEverythingTheShellWritesThereAreTheUsersAlone)
{
    const test::ScopedUmask umask(022);  // what most desktops set: new files readable by all
    test::TempDir root;
    const fs::path dir = root / "share" / "mirvale";
    const ProgramHome home = homeAt(dir);
    ASSERT_TRUE(home.ensureExists());
    EXPECT_EQ(modeOf(root / "share"), 0755u) << "the folders above the home are made as any other";

    std::ofstream(root / "demo.ECG") << "a recording";
    ASSERT_TRUE(writeStartupWarningFlag(home.file(kConfigFileName), 1));
    ASSERT_TRUE(writeLanguageSwitch(home.file(kConfigFileName), 1, kLanguageChinese));
    ASSERT_TRUE(writeLastRecordPath(home.file(kLastRecordFileName), "/records/a.ECG"));
    ASSERT_EQ(workingCopy(home, root / "demo.ECG", "Demo"), home.file("Demo") / "demo.ECG");

    EXPECT_EQ(test::entriesNotPrivate(dir), std::vector<std::string>{});
}

// What a reader of Mirvale.cfg or recordFile.dat would take for a flag and a path.
const std::string kFlagAndPath("\x01\x00\x00\x00/a.ECG", 10);

// A case of the shell using one of its files: true when it took something from the file or
// put something into it.
struct FileUse {
    const char* name;  // the file or folder in the home
    std::function<bool(const ProgramHome& home)> used;
};

bool demoCopied(const ProgramHome& home)
{
    const fs::path demo = home.dir().parent_path() / "demo.ECG";
    std::ofstream(demo) << "a recording";
    return workingCopy(home, demo, "Demo") != demo;
}

const FileUse kReads[] = {
    {kConfigFileName, [](const ProgramHome& home) { return readStartupWarningFlag(home.file(kConfigFileName)) != 0; }},
    {kLastRecordFileName, [](const ProgramHome& home) { return !readLastRecordPath(home.file(kLastRecordFileName)).empty(); }},
};

const FileUse kWrites[] = {
    {kConfigFileName, [](const ProgramHome& home) { return writeStartupWarningFlag(home.file(kConfigFileName), 1); }},
    {kConfigFileName, [](const ProgramHome& home) { return writeLanguageSwitch(home.file(kConfigFileName), 1, 0); }},
    {kLastRecordFileName, [](const ProgramHome& home) { return writeLastRecordPath(home.file(kLastRecordFileName), "/a.ECG"); }},
    {"Demo", demoCopied},
};

TEST(ShellHomeFiles, APipeInPlaceOfAFileIsPassedOverAtOnceAndSaidSo)
{
    for (const FileUse& use : kReads) {
        test::TempDir root;
        const ProgramHome home = homeAt(root / "home");
        ASSERT_TRUE(home.ensureExists());
        // Whoever opens the pipe to read gets a flag and a path from the thread at its other end.
        test::PipeInPlace pipe(home.file(use.name), test::PipeInPlace::Waits::ToWrite, kFlagAndPath);
        const test::StderrCapture err;
        EXPECT_FALSE(use.used(home)) << use.name;
        EXPECT_NE(err.text().find(home.file(use.name).string() + ": not a regular file"), std::string::npos)
            << use.name << ": " << err.text();
    }
}

TEST(ShellHomeFiles, ALinkInPlaceOfAFileOrFolderIsRefusedAndSaidSoAndNothingGoesThrough)
{
    const std::string outsideText = kFlagAndPath;
    for (const auto& uses : {std::span<const FileUse>(kReads), std::span<const FileUse>(kWrites)}) {
        for (const FileUse& use : uses) {
            test::TempDir root;
            test::TempDir outside;
            const ProgramHome home = homeAt(root / "home");
            ASSERT_TRUE(home.ensureExists());
            const bool folder = use.name == std::string("Demo");
            const fs::path target = outside / "elsewhere";
            if (folder)
                fs::create_directory(target);
            else
                std::ofstream(target, std::ios::binary) << outsideText;
            fs::permissions(target, fs::perms(folder ? 0755 : 0644));
            fs::create_symlink(target, home.file(use.name));

            const test::StderrCapture err;
            EXPECT_FALSE(use.used(home)) << use.name;
            EXPECT_TRUE(fs::is_symlink(home.file(use.name))) << use.name;
            EXPECT_EQ(modeOf(target), folder ? 0755u : 0644u) << use.name;
            if (folder)
                EXPECT_TRUE(fs::is_empty(target)) << use.name;
            else
                EXPECT_EQ(test::readTextFile(target), outsideText) << use.name;
            EXPECT_NE(err.text().find(home.file(use.name).string() + ": a link"), std::string::npos)
                << use.name << ": " << err.text();
        }
    }
}

}  // namespace
}  // namespace mirvale
