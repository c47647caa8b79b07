/*
 * Tests the SQLite chat history: Insert writes one row for each side of a message, each with that
 * side as owner; Query returns one owner's conversation with a peer, at most the newest fifty
 * rows, oldest first; MarkUndelivered flags rows by the ids Insert reports. The fixture opens a
 * fresh file in a temporary folder and calls EnsureTable before each test, the order the file
 * tests also keep. The file tests cover a table made outside the class without the undelivered
 * table, a file that is no database, and a read-only file.
 */
#include "chat/chat_log_store.h"

#include "common/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace mirvale {
namespace {

// Leaves owner unset; the store fills it in for each side when inserting.
ChatLog message(std::string sender, std::string receiver, std::string content, std::string date)
{
    ChatLog log;
    log.sender = std::move(sender);
    log.receiver = std::move(receiver);
    log.content = std::move(content);
    log.createDate = std::move(date);
    return log;
}

// Minute 200 gives 03:20:00. The fields have fixed width, so comparing the texts orders them by
// time, which the ordering checks rely on. The result is valid up to minute 1439.
std::string dateOf(int minute)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-13 %02d:%02d:00", minute / 60, minute % 60);
    return text;
}

class ChatLogStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.Open((dir / "mirvale.db").string()));
        ASSERT_TRUE(store.EnsureTable());
    }
    test::TempDir dir;
    ChatLogStore store;
};

TEST_F(ChatLogStoreTest, EveryMessageIsStoredOnceForEachSide)
{
    // 0 on an empty table, 2 after one message: one row for the sender and one for the receiver.
    EXPECT_EQ(store.MaxId(), 0);
    ASSERT_TRUE(store.Insert(message("alice", "bob", "hello", dateOf(1))));
    EXPECT_EQ(store.MaxId(), 2);

    for (const auto& [me, peer] : {std::pair{"alice", "bob"}, std::pair{"bob", "alice"}}) {
        const auto rows = store.Query(me, peer);
        ASSERT_EQ(rows.size(), 1u) << me;
        EXPECT_EQ(rows[0].owner, me);
        EXPECT_EQ(rows[0].sender, "alice");
        EXPECT_EQ(rows[0].receiver, "bob");
        EXPECT_EQ(rows[0].content, "hello");
        EXPECT_EQ(rows[0].createDate, dateOf(1));
    }
    EXPECT_TRUE(store.Query("alice", "carol").empty());
}

TEST_F(ChatLogStoreTest, AMessageTheServerSentBackIsMarkedUndeliveredOnBothSides)
{
    ASSERT_TRUE(store.Insert(message("alice", "bob", "delivered", dateOf(1))));
    std::vector<int> rows;
    // The optional vector receives the ids of both rows of this one message. Marking them flags
    // both sides and leaves the neighbours alone.
    ASSERT_TRUE(store.Insert(message("alice", "bob", "sent back", dateOf(2)), &rows));
    ASSERT_TRUE(store.Insert(message("bob", "alice", "later", dateOf(3))));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(store.MarkUndelivered(rows));
    ASSERT_TRUE(store.MarkUndelivered(rows));  // a second refusal of the same message changes nothing

    for (const auto& [me, peer] : {std::pair{"alice", "bob"}, std::pair{"bob", "alice"}}) {
        const auto logs = store.Query(me, peer);
        ASSERT_EQ(logs.size(), 3u) << me;
        EXPECT_FALSE(logs[0].undelivered) << me;
        EXPECT_EQ(logs[1].content, "sent back") << me;
        EXPECT_TRUE(logs[1].undelivered) << me;
        EXPECT_FALSE(logs[2].undelivered) << me;
    }
}

TEST_F(ChatLogStoreTest, TextThatLooksLikeSqlOrMarkupIsStoredAsItIs)
{
    // Quotes, SQL-looking text, a NUL inside (the length of 10 keeps it), right-to-left scripts,
    // emoji, 100 KiB and markup must all come back byte for byte. Text must therefore not end at
    // the first zero byte.
    const std::string contents[] = {
        "it's", "'); drop table chatlogs; --", std::string("nul\0inside", 10), "مرحبا עולם", "😀 Ünïcödé",
        std::string(100 * 1024, 'x'), "<script>alert(1)</script>",
    };
    int minute = 0;
    for (const std::string& content : contents)
        ASSERT_TRUE(store.Insert(message("o'brien", "bob", content, dateOf(++minute))));
    const auto rows = store.Query("o'brien", "bob");
    ASSERT_EQ(rows.size(), std::size(contents));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].content, contents[i]) << i;
    EXPECT_EQ(store.Query("bob", "o'brien").size(), std::size(contents));
}

TEST_F(ChatLogStoreTest, HistoryIsTheNewestFiftyOfThisConversationOldestFirst)
{
    // A long conversation with bob, interleaved with more traffic of other accounts than the
    // whole conversation holds.
    for (int i = 0; i < 60; ++i) {
        // Even i is sent by bob, odd i by alice. The "noise" rows belong to neither and must not
        // count toward the fifty.
        ASSERT_TRUE(store.Insert(message(i % 2 ? "alice" : "bob", i % 2 ? "bob" : "alice", "m" + std::to_string(i), dateOf(i))));
        ASSERT_TRUE(store.Insert(message("carol", "dave", "noise", dateOf(i))));
    }
    ASSERT_TRUE(store.Insert(message("alice", "alice", "note to self", dateOf(200))));

    // alice has 60 rows with bob plus 2 of the note to self, 62 in all. The newest fifty are m12
    // to m59 (48 rows) followed by both rows of the note, whose date is later.
    const auto rows = store.Query("alice", "bob");
    ASSERT_EQ(rows.size(), 50u);
    // A message to oneself is stored twice under the same owner, so it shows twice.
    EXPECT_EQ(rows[49].content, "note to self");
    EXPECT_EQ(rows[48].content, "note to self");
    EXPECT_EQ(rows[47].content, "m59");
    EXPECT_EQ(rows.front().content, "m12");
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i - 1].createDate, rows[i].createDate);
    EXPECT_EQ(store.Query("alice", "alice").size(), 2u);
}

TEST_F(ChatLogStoreTest, MessagesOfTheSameSecondKeepTheirOrder)
{
    // All three share one timestamp, so only their insertion order can keep them in sequence.
    for (const char* content : {"first", "second", "third"})
        ASSERT_TRUE(store.Insert(message("alice", "bob", content, dateOf(5))));
    const auto rows = store.Query("alice", "bob");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].content, "first");
    EXPECT_EQ(rows[2].content, "third");
}

TEST(ChatLogStoreFiles, AFileOfTheExistingLayoutIsReadAndExtended)
{
    test::TempDir dir;
    const std::string path = (dir / "mirvale.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // Creates the table straight from the class's own definition but not the table of
        // undelivered messages, which EnsureTable adds later.
        ASSERT_EQ(sqlite3_exec(db, ChatLogStore::kTableDefinition, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "insert into chatlogs(owner,sender,receiver,content,createDate) values"
                               "('alice','bob','alice','old one','2020-01-01 10:00:00');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ChatLogStore store;
    ASSERT_TRUE(store.Open(path));
    // Without the table of undelivered messages nothing counts as undelivered.
    const auto before = store.Query("alice", "bob");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_FALSE(before[0].undelivered);
    ASSERT_TRUE(store.EnsureTable());
    ASSERT_TRUE(store.Insert(message("alice", "bob", "new one", "2026-01-01 10:00:00")));
    const auto rows = store.Query("alice", "bob");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].content, "old one");
    EXPECT_EQ(rows[1].content, "new one");
}

TEST(ChatLogStoreFiles, AFileThatIsNoDatabaseFailsAndStaysAsItWas)
{
    test::TempDir dir;
    const auto garbage = dir / "garbage.db";
    std::ofstream(garbage) << std::string(4096, 'z');
    ChatLogStore broken;
    // Opening such a file may succeed or fail, so both paths are accepted. The failure shows at
    // the latest in EnsureTable, and every later call fails without writing to the file.
    if (broken.Open(garbage.string())) {
        EXPECT_FALSE(broken.EnsureTable());
    }
    EXPECT_FALSE(broken.Insert(message("a", "b", "c", "d")));
    EXPECT_TRUE(broken.Query("a", "b").empty());
    EXPECT_NE(broken.lastResultCode(), SQLITE_OK);
    EXPECT_FALSE(broken.lastError().empty());
    EXPECT_EQ(test::readTextFile(garbage), std::string(4096, 'z'));
}

TEST(ChatLogStoreFiles, AReadOnlyFileKeepsItsHistoryReadable)
{
    // root can write despite the permissions, so the write check would not hold.
    if (::geteuid() == 0)
        MIRVALE_SKIP_FOR_USER("root writes read-only files");
    test::TempDir dir;
    const auto path = dir / "mirvale.db";
    {
        ChatLogStore store;
        ASSERT_TRUE(store.Open(path.string()));
        ASSERT_TRUE(store.EnsureTable());
        ASSERT_TRUE(store.Insert(message("alice", "bob", "kept", dateOf(1))));
    }
    // Owner read only: Open and EnsureTable still succeed because the table exists, but an insert
    // fails and the old row stays readable.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    ChatLogStore readOnly;
    ASSERT_TRUE(readOnly.Open(path.string()));
    EXPECT_TRUE(readOnly.EnsureTable());
    EXPECT_FALSE(readOnly.Insert(message("alice", "bob", "lost", dateOf(2))));
    const auto rows = readOnly.Query("alice", "bob");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].content, "kept");
}

}  // namespace
}  // namespace mirvale
