// The chat's own files in the program home hold health data: they are the user's alone, a pipe
// under their name is passed over without waiting, and a link there is never followed.

#include "chat/chat_log_store.h"
#include "chat/login_config.h"
#include "chat/transcript.h"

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

ChatLog storedMessage()
{
    ChatLog log;
    log.owner = "me";
    log.sender = "me";
    log.receiver = "bob";
    log.content = "blood pressure 150/95";
    log.createDate = "2026-12-13 10:00:00";
    return log;
}

bool openHistory(const fs::path& file)
{
    ChatLogStore store;
    return store.Open(file.string()) && store.EnsureTable() && store.Insert(storedMessage());
}

bool appendMessage(const fs::path& page)
{
    return AppendToTranscript({"blood pressure 150/95", "bob", "2026-12-13 10:00:00"}, page, false, kDoctor, {});
}

unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ChatHomeFiles, EverythingTheChatWritesIsTheUsersAlone)
{
    const test::ScopedUmask umask(022);  // what most desktops set: new files readable by all
    test::TempDir home;
    // Files an earlier version left readable by all are closed to others when next used.
    std::ofstream(home / "old.db").flush();
    std::ofstream(home / "carol.html") << kTranscriptHeader;
    ASSERT_EQ(modeOf(home / "old.db"), 0644u);

    ASSERT_TRUE(openHistory(home / "mirvale.db"));
    ASSERT_TRUE(openHistory(home / "old.db"));
    ASSERT_TRUE(appendMessage(transcriptPath(home.path(), "bob")));
    ASSERT_TRUE(appendMessage(transcriptPath(home.path(), "carol")));
    ASSERT_TRUE(WriteTranscript({storedMessage()}, transcriptPath(home.path(), "dave"), {}));
    ASSERT_TRUE(writeLoginConfig(home / kLoginConfigFileName, "alice"));

    EXPECT_EQ(test::entriesNotPrivate(home.path()), std::vector<std::string>{});
}

// A case of the chat using one of its files: true when it took something from the file or
// put something into it.
struct FileUse {
    const char* name;  // the file in the home
    std::function<bool(const fs::path& home)> used;
};

const FileUse kReads[] = {
    {"Config.txt", [](const fs::path& home) { return !readLoginConfig(home / "Config.txt").userName.empty(); }},
    {"mirvale.db", [](const fs::path& home) { return openHistory(home / "mirvale.db"); }},
};

const FileUse kWrites[] = {
    {"bob.html", [](const fs::path& home) { return appendMessage(home / "bob.html"); }},
    {"bob.html", [](const fs::path& home) { return WriteTranscript({storedMessage()}, home / "bob.html", {}); }},
    {"Config.txt", [](const fs::path& home) { return writeLoginConfig(home / "Config.txt", "alice"); }},
    {"mirvale.db", [](const fs::path& home) { return openHistory(home / "mirvale.db"); }},
    // A link in a journal's place would receive the history's pages.
    {"mirvale.db-journal", [](const fs::path& home) { return openHistory(home / "mirvale.db"); }},
};

TEST(ChatHomeFiles, APipeInPlaceOfAFileIsPassedOverAtOnceAndSaidSo)
{
    // The thread at the pipe's other end hands a login name to whoever reads it and takes
    // whatever is written: an open that waited for it would get them.
    const auto check = [](const FileUse& use, test::PipeInPlace::Waits waits) {
        test::TempDir home;
        test::PipeInPlace pipe(home / use.name, waits, "m_userName=intruder\r\n");
        const test::StderrCapture err;
        EXPECT_FALSE(use.used(home.path())) << use.name;
        EXPECT_EQ(pipe.finish(), "") << use.name;
        EXPECT_NE(err.text().find((home / use.name).string() + ": not a regular file"), std::string::npos)
            << use.name << ": " << err.text();
    };
    for (const FileUse& use : kReads)
        check(use, test::PipeInPlace::Waits::ToWrite);
    check(kWrites[0], test::PipeInPlace::Waits::ToRead);  // appending to a transcript page
}

TEST(ChatHomeFiles, ALinkInPlaceOfAFileIsRefusedAndSaidSoAndNothingGoesThrough)
{
    const std::string outsideText = "m_userName=intruder\r\n";
    for (const auto& uses : {std::span<const FileUse>(kReads), std::span<const FileUse>(kWrites)}) {
        for (const FileUse& use : uses) {
            test::TempDir home;
            test::TempDir outside;
            const fs::path target = outside / "elsewhere";
            std::ofstream(target, std::ios::binary) << outsideText;
            fs::permissions(target, fs::perms(0644));
            fs::create_symlink(target, home / use.name);

            const test::StderrCapture err;
            EXPECT_FALSE(use.used(home.path())) << use.name;
            EXPECT_TRUE(fs::is_symlink(home / use.name)) << use.name;
            EXPECT_EQ(test::readTextFile(target), outsideText) << use.name;
            EXPECT_EQ(modeOf(target), 0644u) << use.name;
            EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1) << use.name;
            EXPECT_NE(err.text().find((home / use.name).string() + ": a link"), std::string::npos)
                << use.name << ": " << err.text();
        }
    }
}

TEST(ChatHomeFiles, TheHistoryRefusedSaysWhy)
{
    test::TempDir home;
    test::TempDir outside;
    std::ofstream(outside / "elsewhere").flush();
    fs::create_symlink(outside / "elsewhere", home / "mirvale.db");
    ChatLogStore store;
    EXPECT_FALSE(store.Open((home / "mirvale.db").string()));
    EXPECT_FALSE(store.isOpen());
    EXPECT_NE(store.lastError().find("a link, which the program never follows"), std::string::npos) << store.lastError();
}

}  // namespace
}  // namespace mirvale
