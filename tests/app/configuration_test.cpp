/*
 * Checks the small files and folders the program keeps in its home. The binary config file holds
 * the start-up warning flag and the chosen language, and another file holds the last record's path
 * in the ANSI code page. The tests also cover the choice of the home folder, the search order for
 * resources, and the site settings read from an INI file with their defaults. Each test writes
 * into its own TempDir, so a case sees only the files it makes.
 */
#include "app/app_settings.h"
#include "app/configuration.h"
#include "app/program_home.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sys/stat.h>

namespace mirvale {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;
using Bytes = std::vector<std::uint8_t>;

TEST(ConfigFile, StartupWarningFlagFromTheFirstFourBytes)
{
    TempDir dir;
    const auto cfg = dir / kConfigFileName;
    // A missing file reads as flag 0, the value under which the warning is shown.
    EXPECT_EQ(readStartupWarningFlag(cfg), 0) << "a missing file shows the warning";

    struct Case {
        Bytes bytes;
        std::int32_t flag;
    };
    // The flag is the first four bytes as a little-endian int32. Bytes past four are ignored, and
    // a shorter file counts its missing bytes as zero. So {1} gives 1, {0, 1} gives 256, and four
    // 0xff bytes give -1.
    for (const Case& c : {Case{{1, 0, 0, 0}, 1}, Case{{1, 0, 0, 0, 0, 0, 0, 0}, 1}, Case{{0, 0, 0, 0, 1, 0, 0, 0}, 0},
                          Case{{1}, 1}, Case{{}, 0}, Case{{0xff, 0xff, 0xff, 0xff}, -1}, Case{{0, 1}, 256}}) {
        writeFileBytes(cfg, c.bytes);
        EXPECT_EQ(readStartupWarningFlag(cfg), c.flag) << c.bytes.size() << " bytes";
    }
}

TEST(ConfigFile, LanguageSwitchWritesEightBytesAndKeepsTheFlag)
{
    TempDir dir;
    const auto cfg = dir / kConfigFileName;
    ASSERT_TRUE(writeStartupWarningFlag(cfg, 1));
    // Writing only the flag to a file that does not exist yet produces just the four flag bytes.
    EXPECT_EQ(readFileBytes(cfg), (Bytes{1, 0, 0, 0})) << "first accept with the tick makes a 4-byte file";

    // writeLanguageSwitch rewrites the whole file as eight bytes: the flag passed in, then the
    // language. Passing the flag read just before keeps it. Chinese is stored as 0 and English as
    // 1 in the second int32.
    ASSERT_TRUE(writeLanguageSwitch(cfg, readStartupWarningFlag(cfg), kLanguageChinese));
    EXPECT_EQ(readFileBytes(cfg), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(writeLanguageSwitch(cfg, readStartupWarningFlag(cfg), kLanguageEnglish));
    EXPECT_EQ(readFileBytes(cfg), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));

    // The warning dialog's write changes only the flag.
    ASSERT_TRUE(writeStartupWarningFlag(cfg, 0));
    EXPECT_EQ(readFileBytes(cfg), (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(ConfigFile, TheStoredLanguageIsTheSecondValueWhenItNamesOne)
{
    TempDir dir;
    const auto cfg = dir / kConfigFileName;
    EXPECT_EQ(readStoredLanguage(cfg), std::nullopt) << "a missing file";
    struct Case {
        Bytes bytes;
        std::optional<int> language;
    };
    // Only the two language values, read whole from eight bytes, are accepted. A four-byte file, a
    // seven-byte file, a second value of 2 and a second value with its high byte set all give
    // nullopt.
    for (const Case& c : {Case{{1, 0, 0, 0, 0, 0, 0, 0}, kLanguageChinese}, Case{{0, 0, 0, 0, 1, 0, 0, 0}, kLanguageEnglish},
                          Case{{1, 0, 0, 0}, std::nullopt}, Case{{1, 0, 0, 0, 1, 0, 0}, std::nullopt},
                          Case{{1, 0, 0, 0, 2, 0, 0, 0}, std::nullopt}, Case{{1, 0, 0, 0, 1, 0, 0, 1}, std::nullopt}}) {
        writeFileBytes(cfg, c.bytes);
        EXPECT_EQ(readStoredLanguage(cfg), c.language) << c.bytes.size() << " bytes";
    }
}

TEST(ConfigFile, FailedWritesReportFailureAndLeaveNothingBehind)
{
    TempDir dir;
    // When the target's folder does not exist, each writer returns false rather than creating the
    // folder.
    const auto missingFolder = dir / "no-such-folder" / kConfigFileName;
    EXPECT_FALSE(writeLanguageSwitch(missingFolder, 0, 1));
    EXPECT_FALSE(writeStartupWarningFlag(missingFolder, 1));
    EXPECT_FALSE(writeLastRecordPath(missingFolder, "/x.ECG"));

    if (::geteuid() != 0) {  // root writes through folder permissions
        ::chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(writeLanguageSwitch(dir / kConfigFileName, 0, 1));
        ::chmod(dir.path().c_str(), 0700);
    }
    // Listing the folder afterwards shows that the failed writes left neither a target nor a
    // temporary file. This includes the write into the read-only folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << "no temporary file left";
}

TEST(LastRecordFile, RoundTripsThroughTheAnsiCodePage)
{
    TempDir dir;
    const auto dat = dir / kLastRecordFileName;
    EXPECT_EQ(readLastRecordPath(dat), "") << "missing file";

    // Worked size: six bytes of "/home/", two Chinese characters at two bytes each, one slash, two
    // more characters, and nine bytes of "/0101.ECG". That makes 24 bytes in GBK.
    const std::string path = "/home/王芳/记录/0101.ECG";
    ASSERT_TRUE(writeLastRecordPath(dat, path));
    const Bytes stored = readFileBytes(dat);
    EXPECT_EQ(stored.size(), 6 + 2 * 2 + 1 + 2 * 2 + 9) << "GBK, two bytes a Chinese character, no terminator";
    EXPECT_EQ(readLastRecordPath(dat), path);
}

TEST(LastRecordFile, ReadsAtMostTheFirst259Bytes)
{
    TempDir dir;
    const auto dat = dir / kLastRecordFileName;
    // The 301-byte path is written whole, but reading keeps only its first 259 bytes.
    const std::string longPath = "/" + std::string(300, 'a');
    ASSERT_TRUE(writeLastRecordPath(dat, longPath));
    EXPECT_EQ(readFileBytes(dat).size(), longPath.size());
    EXPECT_EQ(readLastRecordPath(dat), longPath.substr(0, 259));
}

TEST(ProgramHome, ChoosesTheFolderFromTheEnvironment)
{
    struct Case {
        std::map<std::string, std::string> environment;
        std::filesystem::path home;
    };
    // Worked order: a non-empty MIRVALE_HOME is used as it stands. An empty one is skipped, so
    // XDG_DATA_HOME gets "mirvale" appended. With neither set, HOME gets ".local/share/mirvale".
    const Case cases[] = {
        {{{"MIRVALE_HOME", "/tmp/mh"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/tmp/mh"},
        {{{"MIRVALE_HOME", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/mirvale"},
        {{{"HOME", "/h"}}, "/h/.local/share/mirvale"},
    };
    for (const Case& c : cases) {
        // The environment is injected as a lookup that returns nullptr for unset names. The last
        // two arguments are the binary folder and the system share folder, and the share folder
        // ends the resource search list.
        const ProgramHome home(
            [&](const char* name) -> const char* {
                const auto it = c.environment.find(name);
                return it == c.environment.end() ? nullptr : it->second.c_str();
            },
            "/opt/m/bin", "/usr/share/mirvale");
        EXPECT_EQ(home.dir(), c.home);
        EXPECT_EQ(home.resourceDirs().front(), c.home) << "the home comes first";
        EXPECT_EQ(home.resourceDirs().back(), "/usr/share/mirvale");
    }
}

TEST(ProgramHome, FindsResourcesInSearchOrder)
{
    TempDir root;
    const auto home = root / "home";
    const auto bin = root / "build" / "bin";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    // The build layout keeps resources in data/ beside bin/, and that folder is found from the
    // binary folder.
    std::filesystem::create_directories(root / "build" / "data" / "Language");
    writeFileBytes(root / "build" / "data" / "Language" / "lang_en.dic", {0xff, 0xfe});

    const std::string homeText = home.string();
    const ProgramHome programHome(
        [&](const char* name) -> const char* { return std::string(name) == "MIRVALE_HOME" ? homeText.c_str() : nullptr; },
        bin, {});
    // relativeResourcePath turns a backslash path with a leading separator into a relative path
    // with forward slashes, which can then be joined onto any search folder.
    const auto english = relativeResourcePath("\\Language\\lang_en.dic");
    EXPECT_EQ(english, std::filesystem::path("Language/lang_en.dic"));
    EXPECT_EQ(programHome.resourceDirFor(english), (root / "build" / "data").lexically_normal());

    // A copy in the home wins over the build tree.
    std::filesystem::create_directories(home / "Language");
    writeFileBytes(home / "Language" / "lang_en.dic", {0xff, 0xfe});
    EXPECT_EQ(programHome.resource(english), home / english);

    // resourceDirFor finds no folder when no search folder holds the file. resource() then still
    // returns a path under the home.
    EXPECT_FALSE(programHome.resourceDirFor("Language/none.dic").has_value());
    EXPECT_EQ(programHome.resource("none.pdf"), home / "none.pdf");
}

TEST(SiteSettings, TheSampleShowsTheDefaultsAndBadValuesFallBackToThem)
{
    // What a missing file gives must be what the delivered sample says for the keys it leaves
    // at their defaults.
    TempDir dir;
    // A file that does not exist must give the same values as the delivered sample, so both
    // objects run through one set of checks.
    const AppSettings none(dir / "absent.ini");
    const AppSettings sample(std::filesystem::path(MIRVALE_SOURCE_DIR) / "data/mirvale.sample.ini");
    for (const AppSettings* s : {&none, &sample}) {
        SCOPED_TRACE(s == &none ? "no file" : "the sample");
        EXPECT_EQ(s->ansiCodePage(), "CP936");
        EXPECT_TRUE(s->updateHost().isEmpty());
        EXPECT_EQ(s->updatePort(), 8080);
        EXPECT_FALSE(s->updateHttps());
        EXPECT_TRUE(s->cardRoots().empty());
        EXPECT_TRUE(s->recorderSocket().isEmpty());
        EXPECT_EQ(s->xmppPort(), 5222);
        EXPECT_TRUE(s->xmppCaFile().isEmpty());
        EXPECT_EQ(s->accountPort(), 9090);
        EXPECT_EQ(s->mailPort(), 25);
        EXPECT_TRUE(s->mailRequireTls());
        EXPECT_EQ(s->transferMaxReceiveBytes(), 1ull << 30);
        EXPECT_EQ(s->transferStallSeconds(), 60);
        EXPECT_EQ(s->chatMaxMessageBytes(), 32u * 1024);
    }
    EXPECT_EQ(sample.mailPassword(), "740318");  // the site's value, never built in
    EXPECT_TRUE(none.mailPassword().isEmpty());

    // maxMessage and mailRequireTls have defaults in the struct, so cases that leave those keys
    // alone can omit them.
    const struct {
        const char* text;
        int xmppPort;
        bool https;
        std::uint64_t maxReceive;
        std::size_t cardRoots;
        std::uint64_t maxMessage = 32 * 1024;
        bool mailRequireTls = true;
    } cases[] = {
        {"[xmpp]\nport=5223\n[update]\nhttps=yes\n[transfer]\nmaxReceiveBytes=1000\n[card]\nextraRoots=/a, /b,\n"
         "[chat]\nmaxMessageBytes=4096\n",
         5223, true, 1000, 2, 4096},
        // Only a site that says so sends mail without TLS; a value that says nothing clear keeps it.
        {"[mail]\nrequireTls=false\n", 5222, false, 1ull << 30, 0, 32 * 1024, false},
        {"[mail]\nrequireTls= Off \n", 5222, false, 1ull << 30, 0, 32 * 1024, false},
        {"[mail]\nrequireTls=0\n", 5222, false, 1ull << 30, 0, 32 * 1024, false},
        {"[mail]\nrequireTls=flase\n", 5222, false, 1ull << 30, 0, 32 * 1024, true},
        {"[mail]\nrequireTls=\n", 5222, false, 1ull << 30, 0, 32 * 1024, true},
        {"[xmpp]\nport=0\n[update]\nhttps=maybe\n[transfer]\nmaxReceiveBytes=0\n[card]\nextraRoots=\"/a;/b;/c\"\n"
         "[chat]\nmaxMessageBytes=0\n",
         5222, false, 1ull << 30, 3, 32 * 1024},
        {"[xmpp]\nport=70000\n[update]\nhttps=ON\n[transfer]\nmaxReceiveBytes=lots\n[chat]\nmaxMessageBytes=-5\n", 5222,
         true, 1ull << 30, 0, 32 * 1024},
        {"[xmpp]\nport=abc\n", 5222, false, 1ull << 30, 0, 32 * 1024},
    };
    int file = 0;  // a file per case: files of one size written within a second look alike to Qt's cache
    // Worked fallbacks: xmpp ports 0, 70000 and "abc" give 5222, and maxReceiveBytes of 0 or
    // "lots" gives 1 GiB. https accepts "yes" and "ON" but not "maybe". "/a, /b," yields two card
    // roots, so the empty tail is dropped, while the quoted semicolon list yields three.
    // maxMessageBytes of 0 or -5 keeps 32 KiB.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const auto ini = dir / ("case" + std::to_string(++file) + ".ini");
        writeFileBytes(ini, Bytes(text.begin(), text.end()));
        const AppSettings s(ini);
        EXPECT_EQ(s.xmppPort(), c.xmppPort);
        EXPECT_EQ(s.updateHttps(), c.https);
        EXPECT_EQ(s.transferMaxReceiveBytes(), c.maxReceive);
        EXPECT_EQ(s.cardRoots().size(), c.cardRoots);
        EXPECT_EQ(s.chatMaxMessageBytes(), c.maxMessage);
        EXPECT_EQ(s.mailRequireTls(), c.mailRequireTls);
    }
    // The stall time-out of a receive: whole seconds above 0, else its default.
    for (const auto& [text, seconds] : {std::pair<std::string, int>{"[transfer]\nstallSeconds=5\n", 5},
                                        {"[transfer]\nstallSeconds=0\n", 60},
                                        {"[transfer]\nstallSeconds=soon\n", 60}}) {
        SCOPED_TRACE(text);
        const auto ini = dir / ("stall" + std::to_string(++file) + ".ini");
        writeFileBytes(ini, Bytes(text.begin(), text.end()));
        EXPECT_EQ(AppSettings(ini).transferStallSeconds(), seconds);
    }
}

}  // namespace
}  // namespace mirvale
