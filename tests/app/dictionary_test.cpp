/*
 * Checks the dictionary loader and its helpers through their public calls. Each format test writes
 * a UTF-16LE file into a temporary program folder with DictionaryFile, loads it into a fresh
 * CMultiLanguageSupport, and compares GetText, GetTextUtf8, GetKeys or GetEntryCount with what the
 * line format should give. Further tests cover failed loads, table sizing, lookups racing reloads,
 * the UTF-8/UTF-16 converters and the choice of language from the locale. The last group loads the
 * two dictionaries under MIRVALE_DATA_SOURCE_DIR and holds them to kRequiredKeys, kValueCaptions
 * and kValueFollowers.
 */
#include "app/multi_language_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/test_support.h"

namespace mirvale {
namespace {

using test::TempDir;

std::vector<std::uint8_t> utf16le(std::u16string_view text, bool byteOrderMark = false)
{
    std::vector<std::uint8_t> bytes;
    if (byteOrderMark)
        bytes = {0xFF, 0xFE};
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// A program folder holding one dictionary file, "\Language\test.dic".
class DictionaryFile {
public:
    void write(const std::vector<std::uint8_t>& bytes)
    {
        // The Language folder must exist before the file can be written one level below the
        // temporary directory.
        std::filesystem::create_directories(dir_ / "Language");
        test::writeFileBytes(dir_ / "Language/test.dic", bytes);
    }
    void write(std::u16string_view text, bool byteOrderMark = false) { write(utf16le(text, byteOrderMark)); }

    // Loads the file into `dictionary`; the load is expected to succeed.
    void load(CMultiLanguageSupport& dictionary) const
    {
        // LoadDictionary takes a path relative to the base directory, written with backslashes;
        // other.dic and cn.dic below use the same form.
        dictionary.SetBaseDirectory(dir_.path());
        // A failed ASSERT here ends only this helper; the calling test goes on, and its own checks
        // then fail.
        ASSERT_TRUE(dictionary.LoadDictionary("\\Language\\test.dic"));
    }

    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

// Reads back every entry as a key-to-text map, so whole dictionaries can be compared whatever
// order GetKeys returns.
std::map<std::u16string, std::u16string> contents(const CMultiLanguageSupport& dictionary)
{
    std::map<std::u16string, std::u16string> all;
    for (const auto& key : dictionary.GetKeys())
        all[key] = dictionary.GetText(std::u16string_view(key));
    return all;
}

// Converts to UTF-8 only so that traces and failure messages can print a UTF-16 string.
std::string printable(std::u16string_view text) { return utf16ToUtf8(text); }

TEST(DictionaryFormat, EachLineDefinesAtMostOneEntry)
{
    struct Case {
        std::u16string line;
        // The single key and text the line should define, or nullopt where the line must define
        // nothing.
        std::optional<std::pair<std::u16string, std::u16string>> entry;
    };
    // The expected entries spell out the format. The first "==" splits key from text, "//" ends
    // the line, and both sides are trimmed. A key loses everything up to its first underscore, so
    // Grp_sub_key gives sub_key and Grp_ gives an empty key. An empty key or text defines nothing:
    // "a== // nothing left" leaves key a with an empty text, so no entry.
    const std::vector<Case> cases = {
        {u"SettingDlg.btnUpdate == Check now  // button", {{u"SettingDlg.btnUpdate", u"Check now"}}},
        {u"Dlg_userName==Name:", {{u"userName", u"Name:"}}},
        {u"help==Line one\\nLine two", {{u"help", u"Line one\nLine two"}}},
        {u"a==b==c", {{u"a", u"b==c"}}},
        {u"url==x//y", {{u"url", u"x"}}},
        {u"Grp_sub_key==v", {{u"sub_key", u"v"}}},
        {u"key==", std::nullopt},
        {u"==text", std::nullopt},
        // Comments, blanks and lines without a separator.
        {u"// a comment with key==text", std::nullopt},
        {u"x//y==z", std::nullopt},
        {u"just words", std::nullopt},
        {u"   \t  ", std::nullopt},
        {u"a=b", std::nullopt},
        {u"a== // nothing left", std::nullopt},
        {u"Grp_==text", std::nullopt},
        {u"_gain==Gain", {{u"gain", u"Gain"}}},
        // Escapes: only \t and \n, in the text only.
        {u"tab==a\\tb", {{u"tab", u"a\tb"}}},
        {u"other==c:\\x\\\\y", {{u"other", u"c:\\x\\\\y"}}},
        {u"k\\n==v", {{u"k\\n", u"v"}}},
        {u"end==x\\", {{u"end", u"x\\"}}},
        {u"trail==\\n", {{u"trail", u"\n"}}},
        // Trimming: ASCII and Unicode spaces go, no-break spaces stay.
        {u"\t key \v==\f text \r", {{u"key", u"text"}}},
        {u"\u3000key\u2003==\u3000\u6587\u3000", {{u"key", u"\u6587"}}},
        {u"cap==Name:\u00A0", {{u"cap", u"Name:\u00A0"}}},
        {u"gap==\u00A0", {{u"gap", u"\u00A0"}}},
        {u"Login==Log in", {{u"Login", u"Log in"}}},
    };
    // Each case gets its own folder and dictionary, so an entry from one line can never satisfy
    // another case; the added newline ends the line as in a real file.
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.line));
        DictionaryFile file;
        file.write(c.line + u"\n");
        CMultiLanguageSupport dictionary;
        file.load(dictionary);
        std::map<std::u16string, std::u16string> expected;
        // Without an expected entry, the dictionary must be wholly empty, not just lack the key.
        if (c.entry)
            expected.insert(*c.entry);
        EXPECT_EQ(contents(dictionary), expected);
    }
}

TEST(DictionaryFormat, LaterLinesReplaceEarlierOnesAndKeysAreCaseSensitive)
{
    DictionaryFile file;
    // A_Login and B_Login both strip to Login, so the later line wins. login differs only in case
    // and stays separate. The final login== has an empty text, which defines nothing, so small
    // stays.
    file.write(u"// first\r\n\r\nA_Login==Sign in\r\nlogin==small\r\nB_Login==Log in\r\nlogin==\r\n");
    CMultiLanguageSupport dictionary;
    file.load(dictionary);
    EXPECT_EQ(dictionary.GetText("Login"), u"Log in");
    EXPECT_EQ(dictionary.GetText("login"), u"small");  // the empty redefinition changes nothing
    // An unknown key gives an empty string.
    EXPECT_EQ(dictionary.GetText("LOGIN"), u"");
    // Two keys remain: Login and login.
    EXPECT_EQ(dictionary.GetEntryCount(), 2u);
}

TEST(DictionaryFormat, LineEndsByteOrderMarkAndOddLength)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The same two entries must come out of every layout: LF with no final newline, CR LF, CR LF
    // after a byte-order mark, and an odd byte count.
    const std::u16string lf = u"a==1\nb==2";
    const std::u16string crlf = u"a==1\r\nb==2\r\n";
    std::vector<std::uint8_t> odd = utf16le(lf, true);
    odd.push_back('3');  // half a code unit at the end is dropped
    const std::vector<Case> cases = {
        {"LF, last line unterminated", utf16le(lf)},
        {"CR LF", utf16le(crlf)},
        {"byte-order mark", utf16le(crlf, true)},
        {"odd byte count", odd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictionaryFile file;
        file.write(c.bytes);
        CMultiLanguageSupport dictionary;
        file.load(dictionary);
        EXPECT_EQ(contents(dictionary), (std::map<std::u16string, std::u16string>{{u"a", u"1"}, {u"b", u"2"}}));
    }
}

TEST(DictionaryFormat, OnlyALeadingByteOrderMarkIsSkipped)
{
    DictionaryFile file;
    // The byte-order mark opens the file, and the same code unit U+FEFF also opens the second
    // line. Only the first is dropped; the second stays part of the key.
    file.write(u"a==1\n\uFEFFb==2\n", true);
    CMultiLanguageSupport dictionary;
    file.load(dictionary);
    EXPECT_EQ(contents(dictionary),
              (std::map<std::u16string, std::u16string>{{u"a", u"1"}, {u"\uFEFFb", u"2"}}));
}

TEST(DictionaryFormat, CommentsAndBlankLinesOnlyGiveAnEmptyDictionary)
{
    DictionaryFile file;
    file.write(u"// English\r\n\r\n   \r\n// Main_gain==Gain\r\n", true);
    CMultiLanguageSupport dictionary;
    int reports = 0;
    // Counts reporter calls, because a file with no entries must still load without being
    // reported.
    dictionary.SetErrorReporter([&](const std::string&) { ++reports; });
    file.load(dictionary);
    EXPECT_EQ(dictionary.GetEntryCount(), 0u);
    EXPECT_EQ(reports, 0);
}

TEST(DictionaryFormat, LongLinesAreReadIn1023UnitPieces)
{
    // A 5000-unit line: each 1023-unit piece starts a definition of its own.
    std::u16string line;
    // Each pass appends kN== and pads with the letter for that piece (a, b, c and so on) up to the
    // next multiple of 1023. Piece N therefore spans units N*1023 to (N+1)*1023 and starts with
    // its own key. The loop stops at 5000 units.
    for (int piece = 0; line.size() < 5000; ++piece) {
        line += u"k" + std::u16string(1, static_cast<char16_t>(u'0' + piece)) + u"==";
        line.resize(std::min<std::size_t>((piece + 1) * 1023, 5000), static_cast<char16_t>(u'a' + piece));
    }
    DictionaryFile file;
    file.write(line + u"\nafter==ok\n");
    CMultiLanguageSupport dictionary;
    file.load(dictionary);

    // Pieces 0 to 3 each hold 1023 units minus the four units of kN==, which gives 1019. Piece 4
    // starts at 4092 and runs to 5000, so it holds 5000 - 4092 - 4 = 904 letters.
    const std::vector<std::pair<std::u16string, std::size_t>> pieces = {
        {u"k0", 1019}, {u"k1", 1019}, {u"k2", 1019}, {u"k3", 1019}, {u"k4", 5000 - 4 * 1023 - 4}};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dictionary.GetText(std::u16string_view(pieces[i].first)),
                  std::u16string(pieces[i].second, static_cast<char16_t>(u'a' + i)));
    }
    EXPECT_EQ(dictionary.GetText("after"), u"ok");
    // The five pieces plus after make six entries; after shows that the line following the long
    // one is read normally.
    EXPECT_EQ(dictionary.GetEntryCount(), 6u);
}

TEST(DictionaryFormat, LoneSurrogatesAreKeptAndReplacedOnlyInUtf8)
{
    // A pair cut by the 1023-unit piece boundary leaves a lone high surrogate at the end of
    // the text; the low half starts a piece without "==" and defines nothing.
    std::u16string cut = u"cut==" + std::u16string(1017, u'x') + u"\U0001F600";
    // The 5 units of cut==, the 1017 letters and the two-unit pair make 1024, so the first
    // 1023-unit piece ends on the high surrogate.
    ASSERT_EQ(cut.size(), 1024u);
    DictionaryFile file;
    // The literal is split after each hex escape because a \x escape takes every following hex
    // digit; \xD800b would read b into the escape.
    file.write(u"lone==a\xD800" u"b\xDC00" u"c\npair==\U0001F600\n" + cut + u"\n");
    CMultiLanguageSupport dictionary;
    file.load(dictionary);

    EXPECT_EQ(dictionary.GetText("lone"), u"a\xD800" u"b\xDC00" u"c");
    // In UTF-8, each lone surrogate becomes its own three-byte replacement sequence, while the
    // letters around it are kept.
    EXPECT_EQ(dictionary.GetTextUtf8("lone"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
    // A complete pair converts to one four-byte character.
    EXPECT_EQ(dictionary.GetTextUtf8("pair"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(dictionary.GetTextUtf8("cut"), std::string(1017, 'x') + "\xEF\xBF\xBD");
    // The three entries are lone, pair and cut; the piece that starts with the low surrogate adds
    // nothing.
    EXPECT_EQ(dictionary.GetEntryCount(), 3u);
}

TEST(DictionaryLoad, AFileThatCannotBeReadLeavesTheDictionaryEmptyAndIsReported)
{
    // Pipes and devices would block or never end; they count as missing, as does a file far
    // larger than any dictionary.
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        // make turns the path into one kind of unreadable file. A lambda without captures converts
        // to this plain function pointer.
        void (*make)(const fs::path& file);
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}},
        {"folder", [](const fs::path& file) { fs::create_directories(file); }},
        {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"oversized", [](const fs::path& file) {
             // Writes a valid one-entry dictionary with a byte-order mark, then grows it to two
             // bytes past kMaxDictionaryBytes. resize_file fills the added bytes with zeros, so
             // only the size can make the load fail.
             test::writeFileBytes(file, {0xFF, 0xFE, 'a', 0, '=', 0, '=', 0, '1', 0});
             fs::resize_file(file, kMaxDictionaryBytes + 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DictionaryFile file;
        // A good load comes first, so the test can see the failing load empty a dictionary that
        // had entries.
        file.write(u"a==1\n");
        CMultiLanguageSupport dictionary;
        std::vector<std::string> reports;
        dictionary.SetErrorReporter([&](const std::string& message) { reports.push_back(message); });
        file.load(dictionary);
        ASSERT_EQ(dictionary.GetText("a"), u"1");

        c.make(file.dir() / "Language" / "other.dic");
        // The load must return false, drop the earlier entries instead of keeping them, and report
        // exactly once with the fixed message.
        EXPECT_FALSE(dictionary.LoadDictionary("\\Language\\other.dic"));
        EXPECT_EQ(dictionary.GetEntryCount(), 0u);
        EXPECT_EQ(dictionary.GetText("a"), u"");
        EXPECT_EQ(reports, std::vector<std::string>{"open file fail!"});
    }
}

TEST(DictionaryLoad, TableSizeIsOddAndAFifthLargerThanTheEntryLines)
{
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {0, 1}, {1, 1}, {2, 3}, {4, 5}, {5, 7}, {9, 11}, {10, 13}, {167, 201}, {500, 601}};
    for (const auto& [lines, size] : cases)
        EXPECT_EQ(dictionaryTableSize(lines), size) << lines << " lines";
}

TEST(DictionaryLoad, LookupsDuringReloadsSeeAWholeDictionary)
{
    // Two dictionaries that share their keys; a reader must always see one of them complete.
    DictionaryFile file;
    std::u16string english;
    std::u16string chinese;
    for (int i = 0; i < 200; ++i) {
        // The two files share all 200 keys but differ in every text. cn.dic carries a byte-order
        // mark and test.dic does not, so the reloads alternate both layouts.
        const std::u16string key = u"key" + utf8ToUtf16(std::to_string(i));
        english += key + u"==English\n";
        chinese += key + u"==\u4E2D\u6587\n";
    }
    file.write(english);
    std::filesystem::create_directories(file.dir() / "Language");
    test::writeFileBytes(file.dir() / "Language/cn.dic", utf16le(chinese, true));

    CMultiLanguageSupport dictionary;
    file.load(dictionary);
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            // Each reader starts at its own key and steps by 7 modulo 200. Since 7 and 200 share
            // no factor, every reader cycles through all 200 keys until done is set.
            for (int i = r; !done; i = (i + 7) % 200) {
                const std::u16string text = dictionary.GetText(u"key" + utf8ToUtf16(std::to_string(i)));
                // A text in neither language counts as a bad read, such as an empty string seen
                // partway through a reload.
                if (text != u"English" && text != u"\u4E2D\u6587")
                    ++badReads;
                // A missing key must stay empty during reloads too.
                if (dictionary.GetTextUtf8("absent") != "")
                    ++badReads;
            }
        });
    }
    // Even loads pick cn.dic and odd loads pick test.dic, so the 100 loads alternate and end on
    // the English file.
    for (int load = 0; load < 100; ++load)
        EXPECT_TRUE(dictionary.LoadDictionary(load % 2 ? "\\Language\\test.dic" : "\\Language\\cn.dic"));
    // done is set only after every load, so the readers overlap the whole sequence; join waits for
    // them before badReads is checked.
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(badReads, 0);
}

TEST(Utf, ConversionsReplaceWhatCannotBeEncoded)
{
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    // These pairs must convert both ways unchanged, including a fullwidth character and a
    // character that needs a surrogate pair. The second literal is split so the hex escape cannot
    // swallow the digit 7.
    const std::vector<Case> both = {
        {u"", ""},
        {u"HR\uFF1A72bpm", "HR\xEF\xBC\x9A" "72bpm"},
        {u"\u00E9\u4E2D\U0001F600", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : both) {
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
    }
    // Surrogates in the wrong order are two lone halves, and each gets its own replacement.
    EXPECT_EQ(utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");

    // The replacement counts show how bytes are grouped. A sequence cut short at the end gives one
    // replacement, an overlong form and an encoded surrogate give one per byte, and a stray
    // continuation byte gives one before b decodes normally.
    const std::vector<Case> invalidUtf8 = {
        {u"a\uFFFD", "a\xC3"},                    // cut short
        {u"\uFFFD\uFFFD", "\xC0\x80"},            // overlong
        {u"\uFFFD\uFFFD\uFFFD", "\xED\xA0\x80"},  // an encoded surrogate
        {u"\uFFFDb", "\x80" "b"},                 // a stray continuation byte
    };
    for (const auto& c : invalidUtf8)
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(StartupLanguage, ChineseLocalesChooseTheChineseDictionary)
{
    struct Case {
        std::map<std::string, std::string> environment;
        int language;
    };
    // The cases fit this rule. LC_ALL is read first, then LC_MESSAGES, then LANG, and a set but
    // empty variable is passed over. Chinese (0) is chosen only for zh_CN, zh_TW, zh_HK or zh_SG,
    // either alone or followed by a codeset after a dot or a modifier after @. zh alone, zh_MO,
    // zh_CNX and no locale at all give 1.
    const std::vector<Case> cases = {
        {{}, 1},
        {{{"LANG", "en_US.UTF-8"}}, 1},
        {{{"LANG", "zh_CN.UTF-8"}}, 0},
        {{{"LANG", "zh_CN"}}, 0},
        {{{"LANG", "zh_TW.Big5"}}, 0},
        {{{"LANG", "zh_HK.UTF-8@stroke"}}, 0},
        {{{"LANG", "zh_SG@pinyin"}}, 0},
        {{{"LANG", "zh"}}, 1},
        {{{"LANG", "zh_MO.UTF-8"}}, 1},
        {{{"LANG", "zh_CNX"}}, 1},
        {{{"LANG", "C"}}, 1},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, 1},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, 0},
        {{{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "en_US"}}, 0},
        {{{"LC_MESSAGES", ""}, {"LANG", "zh_SG.GBK"}}, 0},
    };
    for (const auto& c : cases) {
        // Answers like getenv from the case's map, returning null for an unset name, so the
        // process environment is neither read nor changed.
        const auto getenv = [&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        // Spells the variables out for the failure message.
        std::string description;
        for (const auto& [name, value] : c.environment)
            description += name + "=" + value + " ";
        EXPECT_EQ(languageFromEnvironment(getenv), c.language) << description;
    }
}

// The keys the program looks up; every shipped dictionary must define all of them.
const std::vector<std::string> kRequiredKeys = {
    // File association and main window.
    "ecgWave", "open", "PNG", "gain", "speed", "prevMark", "nextMark", "setting", "userName", "help",
    "recordDateTime", "total", "currentDisplay", "removePLI", "PLI", "lead", "sampleRate", "mark",
    "invert", "filterrange", "result", "resultWarnning", "mremark", "disable", "link", "enable",
    "helpLost",
    // Recordings of other formats.
    "openFilter", "chooseChannel", "chooseChannelText", "readingRecording", "fileRate",
    // Start-up agreement, settings and file trees.
    "ok", "cancel", "warnning", "notWarnningMore", "agreement", "protocolTitle", "SettingDlg.btnUpdate",
    "SettingDlg.Caption", "explorerTree.root", "desktop",
    // Display and reports.
    "abnormal", "multiLead", "printTime", "printTitle", "file", "PLIRemove", "ClusterW", "openWave",
    // Export to EDF+/BDF+.
    "export", "exportTitle", "exportBdf", "exportEdf", "exportAnnotate", "exportProgress", "exportDone",
    "exportScaled", "exportPadded", "exportNameReplaced", "exportFailed",
    // Analysis results and heart-rate classes.
    "RhythmAnalysis1", "RhythmAnalysis2", "RhythmAnalysis3", "RhythmAnalysis4", "RhythmAnalysis5",
    "RhythmAnalysis6", "RhythmAnalysis7", "RhythmAnalysis8", "RhythmAnalysis9", "RhythmAnalysis10",
    "RhythmAnalysis11", "RhythmAnalysis12", "RhythmAnalysis13", "UserMes1", "UserMes2", "UserMes3",
    "UserMes4", "UserMes5", "normal", "brady", "techy",
    // Recorder card, device and updates.
    "updateTem", "updateOk", "insertFTcard", "filecount", "updatedevice", "cardRemoved", "archiveFull", "isUpdate",
    "newVersion", "noConnectService", "ecgUpdate", "downloadFail", "cardFirmwareAsk",
    // USB recorder.
    "noWaveOnDevice", "downloadCaption", "recordingFail", "recorderLost", "flashAsk", "flashProgress", "flashOk",
    "flashFail", "flashBadImage",
    // Telemedicine.
    "friendList", "doctor", "wave", "length", "nsendWave", "nselfInfo", "nsend", "nlogout", "nwaves",
    "nhave", "nnews", "dialog", "message", "isCancelFile", "outLine", "firstOpenWave", "isAgree",
    "sendFile", "refuseFile", "sendFileError1", "connectSocketFail", "sendFileError2", "success",
    "recvFile", "nusername", "validCode", "sendCode", "findpwd", "userEmpty", "userError",
    "successEmail", "failEmail", "validateEmpty", "ngetValidate", "nfailValidate", "username", "passwd",
    "register", "Login", "userpwdEmpty", "nuserFail", "protocol", "nextstation", "agree", "npwdFail",
    "ncancel", "npwd", "nconfirm", "nreg", "nregSuccess", "nuserExist", "nregFail", "nconnectFail",
    "nname", "nusertype", "naddr", "ntel", "nemail", "nverify", "nsave", "nupwd", "nsex", "nborn",
    "nyear", "nmonth", "nday", "nmale", "nfemale", "validatePass", "validateNoPass", "license",
    "insurance", "patient", "nameEmpty", "usertypeEmpty", "workNumEmpty", "addressEmpty", "telEmpty",
    "emailEmpty", "emailFormat", "saveSucc", "bornEmpty", "noldpwd", "nnewpwd", "nok", "oldPWD",
    "oldPwdFail", "diffPwd", "newPWD", "updatePwdSuc", "updatePwdFal", "connectFail",
    // Page position, tips, files that cannot be opened, print failures.
    "pagePosition", "tipPrevPage", "tipNextPage", "tipPrint", "notRecording", "cannotOpenFile",
    "printNoStart", "printNotTaken", "noPrinter",
    // The record overview and the summary report.
    "overview", "tipOverview", "ovTitle", "ovComputing", "ovReady", "ovZoomAll", "ovSummaryPdf", "ovWriting",
    "ovWritten", "ovColTime", "ovColDuration", "ovColLevel", "ovColVerdict", "ovColHr", "ovColPages", "ovColFirst",
    "ovSummary", "ovClasses", "ovTrend", "ovReportTitle", "ovPatientId", "ovPaging", "ovRows", "ovBpm", "ovRecorded",
    "ovAnalysable", "ovBeats", "ovHrMin", "ovHrMean", "ovHrMax", "ovWorstLevel", "ovAbnormalBeats", "ovMarks",
    "ovMeanNN", "ovSDNN", "ovRMSSD", "ovPNN50", "ovNNIntervals", "ovHrv", "ovHrvTooShort", "ovMark",
    // Telemedicine login.
    "alreadyLoggedIn", "certRefused", "noChatServer", "sessionLost", "notDelivered", "messageTooLong",
    "mailSent", "mailFailed", "mailUnsafe",
    "recvTooLarge", "recvEmpty", "recvNotRecording", "recvIncomplete", "recvWriteFailed", "recvSender",
    "percent", "progress", "transferType", "receive", "send",
    "sendNotReady", "sendPeerGone", "statusFailed", "statusDeclined", "statusOffline",
    // The program home.
    "noChatHistory",
};

// Captions that a value (date, duration, counter, path) follows with nothing in between.
const std::vector<std::string> kValueCaptions = {
    "userName", "recordDateTime", "total", "currentDisplay", "lead", "sampleRate", "mark",
    "filterrange", "result", "mremark", "file", "printTime", "filecount", "newVersion", "refuseFile",
    "notRecording", "cannotOpenFile", "printNoStart", "printNotTaken", "recvSender",
};

// Texts that follow a value (a name, a file name) with nothing in between.
const std::vector<std::string> kValueFollowers = {
    "outLine", "sendFileError1", "success", "recvSender", "recvTooLarge", "recvEmpty", "recvNotRecording", "recvIncomplete",
    "recvWriteFailed", "sendPeerGone",
};

// Checks both shipped files against the key lists above: every required key defined, well-formed
// texts in the file's own language, and captions and followers that keep clear of the values next
// to them.
TEST(ShippedDictionaries, BothLanguagesDefineEveryKeyTheProgramUses)
{
    std::map<int, std::vector<std::u16string>> keysByLanguage;
    // Language 1 is loaded first, then 0, and each load from the source data folder must succeed.
    for (const int language : {1, 0}) {
        SCOPED_TRACE(dictionaryFileName(language));
        CMultiLanguageSupport dictionary;
        dictionary.SetBaseDirectory(MIRVALE_DATA_SOURCE_DIR);
        ASSERT_TRUE(dictionary.LoadDictionary(dictionaryFileName(language)));
        // The key lists are kept per language so the two can be compared once both files are read.
        keysByLanguage[language] = dictionary.GetKeys();

        // A missing key and an empty definition both give an empty string, so this check catches
        // either.
        for (const auto& key : kRequiredKeys)
            EXPECT_NE(dictionary.GetText(key), u"") << key;
        for (const auto& key : dictionary.GetKeys()) {
            const std::u16string text = dictionary.GetText(std::u16string_view(key));
            // A round trip through UTF-8 changes a text only where a lone surrogate is replaced,
            // so equality shows the text is well-formed UTF-16.
            EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text)), text) << printable(key) << " is not valid UTF-16";
        }
        // Each file is in its own language: Chinese texts carry CJK ideographs, English none.
        std::size_t chineseTexts = 0;
        for (const auto& key : dictionary.GetKeys()) {
            const std::u16string text = dictionary.GetText(std::u16string_view(key));
            // Adds one for each text that holds any character from U+4E00 to U+9FFF; the bool from
            // any_of counts as 0 or 1.
            chineseTexts += std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
        }
        if (language == 1) {
            EXPECT_EQ(chineseTexts, 0u);
            EXPECT_EQ(dictionary.GetText(std::string_view("mailSent")), u"The mail was sent successfully.");
        } else {
            // More Chinese texts than half the required keys must appear, so a Chinese file left
            // mostly in English fails.
            EXPECT_GT(chineseTexts, kRequiredKeys.size() / 2);
        }
        for (const auto& key : kValueCaptions) {
            const std::u16string text = dictionary.GetText(key);
            // An empty text gives 0 and fails. A trailing ordinary space cannot serve, because
            // loading trims it; the no-break space survives trimming, as the format test shows,
            // and the fullwidth colon needs no space.
            const char16_t last = text.empty() ? 0 : text.back();
            EXPECT_TRUE(last == u'\u00A0' || last == u'\uFF1A') << key << " runs into its value";
        }
        // A word that followed the value straight on would run into it ("junk.ECGwas").
        for (const auto& key : kValueFollowers) {
            const std::u16string text = dictionary.GetText(key);
            // An empty text counts as starting with a letter, so it fails. Only an ASCII letter or
            // digit at the start fails; the check on first < 0x80 keeps isalnum within the
            // unsigned char range.
            const char16_t first = text.empty() ? u'a' : text.front();
            EXPECT_FALSE(first < 0x80 && std::isalnum(static_cast<unsigned char>(first))) << key << " runs into its value";
        }
    }
    // Both files must give equal key lists from GetKeys.
    EXPECT_EQ(keysByLanguage[1], keysByLanguage[0]);
    const std::set<std::string> required(kRequiredKeys.begin(), kRequiredKeys.end());
    // The list names no key twice. With every required key present in both files, the counts can
    // match only if neither file defines a key beyond the list.
    EXPECT_EQ(required.size(), kRequiredKeys.size());
    EXPECT_EQ(keysByLanguage[1].size(), required.size()) << "a shipped key is not in the list above";
}

TEST(ShippedDictionaries, TextsThatWereOnceFixedInChineseKeepTheirWording)
{
    // The recorder's and the chat's messages were fixed Chinese texts before they became
    // dictionary entries; the Chinese dictionary gives them word for word.
    CMultiLanguageSupport dictionary;
    dictionary.SetBaseDirectory(MIRVALE_DATA_SOURCE_DIR);
    ASSERT_TRUE(dictionary.LoadDictionary(dictionaryFileName(0)));
    // Each key is paired with the exact Chinese text it must give; the %s and %d placeholders must
    // come through as written.
    const std::pair<const char16_t*, const char16_t*> texts[] = {
        {u"noWaveOnDevice", u"设备上没有波形文件！"},
        {u"flashOk", u"更新程序成功"},
        {u"downloadCaption", u"波形文件名:%s,文件/文件数:%d/%d"},
        {u"alreadyLoggedIn", u"已登录!"},
    };
    for (const auto& [key, text] : texts)
        EXPECT_EQ(dictionary.GetText(std::u16string_view(key)), text) << printable(key);
}

}  // namespace
}  // namespace mirvale
