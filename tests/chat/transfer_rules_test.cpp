// The rules of the personal record and of received recordings, without a server.
#include "chat/personal_record.h"
#include "chat/recording_transfer.h"
#include "chat/transcript.h"
#include "common/test_support.h"
#include "device/record_archive.h"
#include "record/ecg_header.h"
#include "../record/record_fixture.h"

#include <gloox/vcard.h>

#include <gtest/gtest.h>

namespace mirvale::test {
namespace {

// A vCard as another client (or an older version of this program) may have stored it.
gloox::VCard vcardWithWork(const std::string& sex, const std::string& date, const std::string& region)
{
    // The HOME address holds the street, and the WORK address carries the other fields. Going by
    // gloox's addAddress parameter order, sex goes into STREET, the birth date into LOCALITY, the
    // role into REGION and the work number into CTRY.
    gloox::VCard vcard;
    vcard.setName("", "Ann");
    vcard.addAddress("", "", "1 High Street", "", "", "", "", gloox::VCard::AddrTypeHome);
    vcard.addAddress("", "", sex, date, region, "", "INS-7", gloox::VCard::AddrTypeWork);
    vcard.addTelephone("555", gloox::VCard::AddrTypeHome | gloox::VCard::AddrTypeCell);
    vcard.addEmail("ann@example.org", gloox::VCard::AddrTypeHome);
    return vcard;
}

// Each case stores a date and a REGION, reads them back and expects what the boxes select. An
// empty string means nothing is selected and -1 means no role. Year, month and day are judged
// apart, so in the 2026-13-32 case the bad month and day still leave 2026 selected.
TEST(PersonalRecord, StoredValuesSelectWhatTheBoxesOffer)
{
    struct Case {
        std::string date, region;
        std::string year, month, day;
        int userType;
    };
    const Case cases[] = {
        {"1980-05-07", "1", "1980", "05", "07", 1},
        {"1980-05-07", "0", "1980", "05", "07", 0},
        {"1936-01-01", "", "1936", "01", "01", 0},  // the oldest year offered; no REGION reads as 0
        {"1935-12-31", "abc", "", "12", "31", 0},   // one year too old; "abc" reads as 0
        {"2026-13-32", "-1", "2026", "", "", -1},    // no 13th month, no 32nd day, no position -1
        {"2027-01-01", "2", "", "01", "01", -1},    // next year; the service role is no entry
        {"80-5-7", "1", "", "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date + " / " + c.region);
        // Passing 2026 as the current year makes 1936 to 2026 the years on offer, so 1935 and 2027
        // select no year. "80-5-7" selects no part at all, not even its 5 or 7.
        const PersonalRecord record = readPersonalRecord(vcardWithWork("1", c.date, c.region), 2026);
        EXPECT_EQ(record.year, c.year);
        EXPECT_EQ(record.month, c.month);
        EXPECT_EQ(record.day, c.day);
        EXPECT_EQ(record.userType, c.userType);
    }
}

TEST(PersonalRecord, SavedAndReadBackThroughTheVCard)
{
    PersonalRecord record;
    // The blanks around name and email are expected to go on the way into the vCard, as the GIVEN
    // name and back.email show.
    record.name = "  Ann Lee ";
    record.address = "1 High Street";
    record.male = true;
    record.year = "1980";
    record.month = "05";
    record.day = "07";
    record.userType = 1;
    record.workNumber = "INS-7";
    record.telephone = "555";
    record.email = " ann.lee@example.org ";
    const auto vcard = buildVCard(record);
    // What other clients read: the name from GIVEN, the role from the WORK address's REGION.
    EXPECT_EQ(vcard->name().given, "Ann Lee");
    const PersonalRecord back = readPersonalRecord(*vcard, 2026);
    EXPECT_EQ(back.name, "Ann Lee");
    EXPECT_TRUE(back.male);
    // Joining the three parts checks them in one comparison: "1980" + "05" + "07" gives
    // "19800507".
    EXPECT_EQ(back.year + back.month + back.day, "19800507");
    EXPECT_EQ(back.userType, 1);
    EXPECT_EQ(back.workNumber, "INS-7");
    EXPECT_EQ(back.address, "1 High Street");
    EXPECT_EQ(back.telephone, "555");
    EXPECT_EQ(back.email, "ann.lee@example.org");
    // The stored sex code reads back inverted against the flag: "1" gives male false and "0" gives
    // male true.
    EXPECT_FALSE(readPersonalRecord(vcardWithWork("1", "", ""), 2026).male);
    EXPECT_TRUE(readPersonalRecord(vcardWithWork("0", "", ""), 2026).male);
}

TEST(PersonalRecord, ChecksRunInTheDialogsOrder)
{
    PersonalRecord full;
    full.name = "Ann";
    full.address = "1 High Street";
    full.year = "1980";
    full.month = "05";
    full.day = "07";
    full.userType = 0;
    full.workNumber = "L-1";
    full.telephone = "555";
    full.email = "ann.lee@example.org";
    // An empty key means every check passed.
    EXPECT_EQ(firstProblem(full), "");

    struct Case {
        std::function<void(PersonalRecord&)> change;
        std::string key;
    };
    // Each case breaks two fields and expects the key of the one checked first. Together the
    // expected keys trace the order: birth date, name, user type, work number, address, telephone,
    // empty email, email format. Blanks or a tab alone count as empty, and userType -1 counts as
    // no role.
    const Case cases[] = {
        {[](PersonalRecord& r) { r.day.clear(); r.name.clear(); }, "bornEmpty"},
        {[](PersonalRecord& r) { r.name = "   "; r.userType = -1; }, "nameEmpty"},
        {[](PersonalRecord& r) { r.userType = -1; r.workNumber.clear(); }, "usertypeEmpty"},
        {[](PersonalRecord& r) { r.workNumber = " "; r.address.clear(); }, "workNumEmpty"},
        {[](PersonalRecord& r) { r.address = "\t"; r.telephone.clear(); }, "addressEmpty"},
        {[](PersonalRecord& r) { r.telephone.clear(); r.email.clear(); }, "telEmpty"},
        {[](PersonalRecord& r) { r.email = "  "; }, "emailEmpty"},
        {[](PersonalRecord& r) { r.email = "ann@example"; }, "emailFormat"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the full record, so one case's changes never carry
        // into the next.
        PersonalRecord record = full;
        c.change(record);
        EXPECT_EQ(firstProblem(record), c.key);
    }
}

TEST(PersonalRecord, EmailPatternMustMatchTheWholeText)
{
    // A whole-text match is expected. Text before or after a valid address, a blank, a non-ASCII
    // letter or a 300-character local part each make the answer false.
    const std::pair<std::string, bool> cases[] = {
        {"ann.lee@example.org", true},
        {"ann_lee@mail.example.org", true},
        {"ann@example", false},          // no dot after the at sign
        {"ann lee@example.org", false},  // a blank
        {"ann@example.org x", false},    // more after a matching part
        {"x ann@example.org", false},
        {"änn@example.org", false},      // word characters are ASCII
        {std::string(300, 'a') + "@example.org", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(isEmailAddress(text), ok) << text;
}

// A recording of `length` bytes: a header with a valid rate and start, then `fill`.
std::vector<std::uint8_t> recording(std::size_t length, std::uint8_t fill, int second = 30)
{
    // Only the fields the archive uses for naming are set. Year 14 and month 3 become the 2014-03
    // title part.
    EcgHeader header;
    header.sampleRate = 200;
    header.startYear = 14;
    header.startMonth = 3;
    // The start packs day, hour, minute and second as two decimal digits each: 5*1000000 +
    // 10*10000 + 15*100 + 30 = 5101530. The tests below expect this as file name 05_10_15_30.ECG
    // and title 2014-03-05 10:15:30.
    header.startTime = 5 * 1000000 + 10 * 10000 + 15 * 100 + second;
    const auto bytes = header.serialize();
    std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    // resize pads after the header bytes with fill, or cuts the header short when length is below
    // its size.
    file.resize(length, fill);
    return file;
}

TEST(ReceivedRecording, FiledUnderItsHeadersPlaceWithoutReplacingADifferentOne)
{
    // Each test gets its own folder, and the archive is scanned before anything is filed into it.
    TempDir home;
    RecordArchive archive(home / "Corvana");
    ASSERT_TRUE(archive.scan());
    const auto first = recording(4000, 1);
    const auto other = recording(4000, 2);  // same start, different signal

    writeFileBytes(home / "in1", first);
    const ArchiveOutcome a = archiveReceivedFile(home / "in1", first.size(), archive);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.path.filename(), "05_10_15_30.ECG");
    EXPECT_EQ(a.title, "2014-03-05 10:15:30");
    EXPECT_EQ(readFileBytes(a.path), first);

    writeFileBytes(home / "in2", other);
    // Same start, different bytes: the expectation is a new name with suffix _1, while the first
    // file keeps its content.
    const ArchiveOutcome b = archiveReceivedFile(home / "in2", other.size(), archive);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.path, a.path.parent_path() / "05_10_15_30_1.ECG");
    EXPECT_EQ(readFileBytes(a.path), first);
    EXPECT_EQ(readFileBytes(b.path), other);
    EXPECT_TRUE(archive.contains(b.path));

    // Bytes equal to a filed recording resolve to that file's path, and no _2 copy appears.
    writeFileBytes(home / "in3", first);  // the same recording again: already there
    const ArchiveOutcome c = archiveReceivedFile(home / "in3", first.size(), archive);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.path, a.path);
    EXPECT_FALSE(std::filesystem::exists(a.path.parent_path() / "05_10_15_30_2.ECG"));
    // The incoming file is expected to be gone after each outcome, whether it was filed anew or
    // matched an existing one.
    for (const char* name : {"in1", "in2", "in3"})
        EXPECT_FALSE(std::filesystem::exists(home / name)) << name;
}

// A recorder whose clock was reset wrote two recordings under one name: both are filed, in
// either order, each once; a header changed on the way (a remark) does not make another one.
TEST(ReceivedRecording, RecordingsOfOneStartAreAllFiledOnce)
{
    // The fixture gives two recordings sharing one start. The loop receives them in both orders,
    // so naming cannot depend on which one arrives first.
    const auto pair = test::sameStartRecordings();
    for (const std::size_t firstIn : {0u, 1u}) {
        SCOPED_TRACE(firstIn);
        TempDir home;
        RecordArchive archive(home / "Corvana");
        ASSERT_TRUE(archive.scan());
        const auto receive = [&](std::vector<std::uint8_t> bytes) {
            writeFileBytes(home / "in", bytes);
            return archiveReceivedFile(home / "in", bytes.size(), archive);
        };
        const ArchiveOutcome a = receive(pair[firstIn]);
        const ArchiveOutcome b = receive(pair[1 - firstIn]);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(b.path, a.path.parent_path() / "05_10_15_30_1.ECG");
        EXPECT_EQ(readFileBytes(a.path), pair[firstIn]);
        EXPECT_EQ(readFileBytes(b.path), pair[1 - firstIn]);

        std::vector<std::uint8_t> remarked = pair[1 - firstIn];
        // Changing one remark byte in the header must still match the already filed recording. The
        // folder count of 2 shows no third file was made.
        remarked[EcgHeader::kOffsetRemark] = 'x';
        const ArchiveOutcome again = receive(remarked);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(again.path, b.path);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(a.path.parent_path()), {}), 2);
    }
}

TEST(ReceivedRecording, WhatIsNoRecordingOfItsSizeIsNotFiled)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t offered;
    };
    std::vector<std::uint8_t> badRate = recording(4000, 1);
    // Overwriting the first byte gives the header a sample rate that no recorder writes, while
    // every other byte stays valid.
    badRate[0] = 7;
    // Every case is refused as NotRecording, its input file removed and the archive left empty.
    // The last case has 4000 bytes on disk while 5000 were offered.
    const Case cases[] = {
        {"text", std::vector<std::uint8_t>(4000, 'a'), 4000},
        {"header only", recording(128, 0), 128},
        {"rate that no recorder writes", badRate, 4000},
        {"shorter than offered", recording(4000, 1), 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        RecordArchive archive(home / "Corvana");
        ASSERT_TRUE(archive.scan());
        writeFileBytes(home / "in", c.bytes);
        const ArchiveOutcome outcome = archiveReceivedFile(home / "in", c.offered, archive);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.failure, ReceiveFailure::NotRecording);
        EXPECT_FALSE(std::filesystem::exists(home / "in"));
        EXPECT_TRUE(archive.paths().empty());
    }
}

TEST(TransferRows, PercentSizeAndShownName)
{
    // The percentages round down: 1024 of 2500 is 40.96 and gives 40, and 2048 of 2500 is 81.92
    // and gives 81.
    EXPECT_EQ(transferPercent(1024, 2500), 40);
    EXPECT_EQ(transferPercent(2048, 2500), 81);
    EXPECT_EQ(transferPercent(2500, 2500), 100);
    // Zero of zero gives 0 instead of dividing by zero.
    EXPECT_EQ(transferPercent(0, 0), 0);
    // 3 GiB of 6 GiB gives 50, so the arithmetic must not overflow 32 bits.
    EXPECT_EQ(transferPercent(std::uint64_t(3) << 30, std::uint64_t(6) << 30), 50);  // past 32 bits
    // 2500 / 1024 = 2.44 rounds down to 2k, and 3 GiB is 3221225472 / 1024 = 3145728k.
    EXPECT_EQ(sizeInKilobytes(2500), "2k");
    EXPECT_EQ(sizeInKilobytes(std::uint64_t(3) << 30), "3145728k");
    // Everything up to the last separator is dropped, whether it is "/" or "\", so an offered name
    // cannot climb out of its folder.
    EXPECT_EQ(offeredFileName("../../x.ECG"), "x.ECG");
    EXPECT_EQ(offeredFileName("C:\\rec\\y.ECG"), "y.ECG");
}

TEST(RecordingNotice, OnlyTheProgramsOwnLinkBecomesMarkup)
{
    // A recorder's user name may hold anything but a path separator.
    const std::string notice = recordingNoticeText("/home/u/Corvana/0000000_a&\"b/2014_03/05_10_15_30.ECG",
                                                   "Received 2014-03-05 10:15:30");
    EXPECT_EQ(notice,
              "<a href=\"/home/u/Corvana/0000000_a&amp;&quot;b/2014_03/05_10_15_30.ECG\">Received 2014-03-05 10:15:30</a>");
    EXPECT_EQ(recordingNoticeMarkup(notice),
              "<a href = \"file:///home/u/Corvana/0000000_a%26%22b/2014_03/05_10_15_30.ECG\">Received 2014-03-05 "
              "10:15:30</a>");
    // Anything that is not exactly one link of the program's own form comes back empty. That
    // covers a script scheme, an extra attribute, an element inside the link and trailing text.
    for (const char* forged : {
             "<a href=\"javascript:alert(1)\">x</a>",
             "<a href=\"/a.ECG\" onclick=\"x\">x</a>",
             "<a href=\"/a.ECG\">x<script>alert(1)</script></a>",
             "<a href=\"/a.ECG\">x</a> and more",
         })
        EXPECT_EQ(recordingNoticeMarkup(forged), "") << forged;

    // In a page: the own notice is a link, the same text from a contact stays text.
    TempDir home;
    // Both messages carry the same text. Only the one whose sender is the owner should be rendered
    // as a link.
    ChatLog own;
    own.owner = own.sender = "doc";
    own.receiver = "pat";
    own.content = notice;
    ChatLog theirs = own;
    theirs.sender = "pat";
    theirs.receiver = "doc";
    ASSERT_TRUE(WriteTranscript({own, theirs}, home / "pat.html", TranscriptPictures{home.path()}));
    const std::string page = readTextFile(home / "pat.html");
    EXPECT_NE(page.find("<a href = \"file:///home/u/Corvana/"), std::string::npos);
    // The contact's copy is expected as escaped text, with &lt; and &quot;, instead of markup.
    EXPECT_NE(page.find("&lt;a href=&quot;/home/u/Corvana/"), std::string::npos);
}

}  // namespace
}  // namespace mirvale::test
