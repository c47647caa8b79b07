/*
 * Tests the rules behind the contact list, the transcript pages and the login file, all without a
 * server. User names come from JIDs, roles from the region of vCard work addresses, and icons and
 * the unread label from role, presence and counts. Bubble HTML escapes what it shows and places
 * text and picture by sender. The transcript and login file tests write into a temporary home and
 * read the files back as bytes.
 */
#include "chat/contact.h"
#include "chat/login_config.h"
#include "chat/transcript.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace mirvale {
namespace {

TEST(ContactRules, UserNamesAndShownNames)
{
    const struct {
        const char* jid;
        const char* user;
    } cases[] = {
        {"alice@example.org/gloox", "alice"}, {"alice@example.org", "alice"}, {"@example.org", "@example.org"},
        {"plain", "plain"}, {"", ""},
    };
    // userNameOf cuts at '@' only when something comes before it: "@example.org" comes back whole,
    // and text without '@' is unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(userNameOf(c.jid), c.user) << c.jid;

    CContact contact;
    contact.jid = "bob@example.org";
    // shownName uses the user part of the JID until a display name is set.
    EXPECT_EQ(contact.shownName(), "bob");
    contact.displayName = "Robert";
    EXPECT_EQ(contact.shownName(), "Robert");
}

TEST(ContactRules, RolesComeFromTheLastWorkAddressThatNamesOne)
{
    const struct {
        const char* region;
        int type;
    } regions[] = {{"0", 0}, {"1", 1}, {"2", 2}, {" +1", 1}, {"1abc", 1}, {"", 0}, {"abc", 0},
                   {"7", -1}, {"-1", -1}, {"99999999999999999999999", -1}};
    // The region's leading integer counts: leading spaces and a sign are allowed and trailing text
    // is ignored (" +1" gives 1, "1abc" gives 1). Empty or non-numeric text gives 0, and values
    // outside 0 to 2 or too large to parse give -1.
    for (const auto& r : regions)
        EXPECT_EQ(userTypeFromRegion(r.region), r.type) << '"' << r.region << '"';

    EXPECT_EQ(userTypeFromAddresses({}), -1);
    EXPECT_EQ(userTypeFromAddresses({{false, "1"}}), -1) << "a home address names no role";
    EXPECT_EQ(userTypeFromAddresses({{true, "1"}, {true, "7"}}), 1) << "a value outside the roles is ignored";
    // Each pair is {work address?, region}. The home "2" is skipped and the later work "0"
    // replaces the earlier "1", so the last valid work address wins.
    EXPECT_EQ(userTypeFromAddresses({{true, "1"}, {false, "2"}, {true, "0"}}), 0);
    // A megabyte of nines does not parse to a role, so no role results.
    EXPECT_EQ(userTypeFromAddresses({{true, std::string(1 << 20, '9')}}), -1);
}

TEST(ContactRules, IconsFollowRoleAndPresence)
{
    const struct {
        int type;
        bool online;
        int icon;
    } cases[] = {{kDoctor, true, 0}, {kDoctor, false, 1}, {kService, true, 2}, {kService, false, 3},
                 {kPatient, true, 4}, {kPatient, false, 5}, {kUndetermined, true, -1}};
    // Two icons per role, online first: the doctor's are 0 and 1, the service's 2 and 3, the
    // patient's 4 and 5. An undetermined role has no icon.
    for (const auto& c : cases)
        EXPECT_EQ(iconIndex(c.type, c.online), c.icon) << c.type << c.online;
}

TEST(ContactRules, UnreadLabelCountsMessagesAndRecordings)
{
    // A line for each count above zero, after the name's line.
    const struct {
        int messages, recordings;
        const char* label;
    } cases[] = {
        {3, 1, "\n有(3)条新消息\n有(1)份新心电记录"},
        {0, 1, "\n有(1)份新心电记录"},
        {12, 0, "\n有(12)条新消息"},
        {0, 0, ""},
    };
    // Each count above zero adds a line of prefix, the count in parentheses and its own suffix;
    // with both counts zero nothing is added.
    for (const auto& c : cases)
        EXPECT_EQ(unreadLabel("有", "条新消息", "份新心电记录", c.messages, c.recordings), c.label)
            << c.messages << "/" << c.recordings;
}

TEST(Transcript, BubblesEscapeWhatTheyShow)
{
    const std::string hostile = "<script>alert(1)</script><a href=\"x.ECG\">it's & more</a>";
    // The name is escaped by bubbleHtml itself; the content is passed already escaped.
    const std::string html = bubbleHtml({"/pics"}, kPatient, false, "<b>Eve</b>", "2026-12-13 10:00:00", escapeHtml(hostile));
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<a "), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;a href=&quot;x.ECG&quot;&gt;it&#39;s &amp; more"),
              std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Eve&lt;/b&gt;"), std::string::npos);
    // The NUL is dropped, and CRLF and LF each become a single break, so "\r\n" does not give two.
    EXPECT_EQ(escapeHtml(std::string("a\0b\r\nc\nd", 9)), "ab<br />c<br />d");
}

TEST(Transcript, SidesAndPicturesFollowTheSender)
{
    const struct {
        int type;
        bool own;
        const char* side;
        const char* picture;
    } cases[] = {{kDoctor, true, "left", "/pics/doctor.bmp"},     {kDoctor, false, "right", "/pics/back_doctor.bmp"},
                 {kPatient, true, "left", "/pics/patient.bmp"},   {kPatient, false, "right", "/pics/back_patient.bmp"},
                 {kService, true, "left", "/pics/services.bmp"}, {kService, false, "right", "/pics/back_services.bmp"},
                 {kUndetermined, false, "right", nullptr}};
    for (const auto& c : cases) {
        // Own messages sit on the left with the role's picture; others sit on the right with the
        // "back_" picture. An undetermined role gets no picture at all.
        const std::string html = bubbleHtml({"/pics"}, c.type, c.own, "n", "t", "c");
        EXPECT_NE(html.find(std::string("text-align:") + c.side), std::string::npos) << html;
        if (c.picture)
            EXPECT_NE(html.find(std::string("<img src=\"file://") + c.picture + "\">"), std::string::npos) << html;
        else
            EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    }
}

TEST(Transcript, PagesAreUtf8AndRebuiltFromTheHistory)
{
    test::TempDir home;
    const auto path = transcriptPath(home.path(), "bob");
    EXPECT_EQ(path, home.path() / "bob.html");

    CMsg first{"Grüße 😀 مرحبا", "bob", "2026-12-13 10:00:00"};
    // The header is written only when the file is new. Each call appends a bubble, so the first
    // text must come before "second".
    ASSERT_TRUE(AppendToTranscript(first, path, false, kDoctor, {home.path()}));
    ASSERT_TRUE(AppendToTranscript({"second", "me", "2026-12-13 10:00:01"}, path, true, kPatient, {home.path()}));
    const std::string appended = test::readTextFile(path);
    EXPECT_EQ(appended.rfind(std::string(kTranscriptHeader), 0), 0u);
    EXPECT_EQ(appended.find("<html>", 1), std::string::npos) << "the header is written once";
    EXPECT_NE(appended.find("Grüße 😀 مرحبا"), std::string::npos);
    EXPECT_LT(appended.find("Grüße"), appended.find("second"));

    ChatLog log;
    log.owner = "me";
    log.sender = "me";
    log.receiver = "bob";
    log.content = "rebuilt";
    log.senderDisplayName = "Me";
    log.senderUserType = kPatient;
    // WriteTranscript replaces the whole page with the stored history, so the appended bubbles
    // disappear.
    ASSERT_TRUE(WriteTranscript({log}, path, {home.path()}));
    const std::string rebuilt = test::readTextFile(path);
    EXPECT_EQ(rebuilt.find("Grüße"), std::string::npos);
    EXPECT_NE(rebuilt.find("rebuilt"), std::string::npos);
    EXPECT_NE(rebuilt.find("charset=utf-8"), std::string::npos);
    EXPECT_NE(rebuilt.find("text-align:left"), std::string::npos);
}

TEST(Transcript, NamesThatAreNoFileOfTheHomeGetNoPage)
{
    // An empty name, "." or "..", a name with a slash and one with a NUL would not name a file of
    // the home, so each gets an empty path; appending to an empty path fails.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)})
        EXPECT_TRUE(transcriptPath("/home", name).empty()) << name;
    EXPECT_FALSE(AppendToTranscript({"x", "y", "z"}, {}, true, kDoctor, {}));
}

TEST(LoginConfig, UserNameRoundTripsInCodePage936WithoutThePassword)
{
    test::TempDir home;
    const auto file = home / kLoginConfigFileName;
    ASSERT_TRUE(writeLoginConfig(file, "张伟"));
    // The name is stored as its code page 936 bytes. The password line stays empty, and lines end
    // in CRLF.
    EXPECT_EQ(test::readTextFile(file), "m_userName=\xD5\xC5\xCE\xB0\r\nm_password=");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Readable and writable by the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const LoginConfig config = readLoginConfig(file);
    EXPECT_EQ(config.userName, "张伟");
    EXPECT_EQ(config.password, "");
}

TEST(LoginConfig, OddFilesGiveWhatTheyHold)
{
    test::TempDir home;
    const struct {
        std::string content;
        const char* user;
        const char* password;
    } cases[] = {
        {"m_userName=alice", "alice", ""},
        {"", "", ""},
        {"alice\nsecret", "alice", "secret"},
        {"m_userName=alice\r\nm_password=old=one\r\nmore", "alice", "old=one"},
    };
    for (const auto& c : cases) {
        std::ofstream(home / "Config.txt", std::ios::binary | std::ios::trunc) << c.content;
        const LoginConfig config = readLoginConfig(home / "Config.txt");
        EXPECT_EQ(config.userName, c.user) << c.content;
        EXPECT_EQ(config.password, c.password) << c.content;
    }
    EXPECT_EQ(readLoginConfig(home / "missing.txt").userName, "");

    // Ten megabytes on one line: only the head is read.
    std::ofstream(home / "Config.txt", std::ios::binary | std::ios::trunc) << "m_userName=" << std::string(10 << 20, 'a');
    // The reader stops within 64 KiB, however long the line.
    EXPECT_LE(readLoginConfig(home / "Config.txt").userName.size(), 64u * 1024u);
}

}  // namespace
}  // namespace mirvale
