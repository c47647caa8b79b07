/*
 * Loads a UTF-16LE dictionary file into a key-to-text map and answers lookups from any thread.
 * LoadDictionary builds the path under a shared lock, reads and parses the file with no lock held
 * (readCodeUnits, forEachLine, addLine), then swaps the finished map in under an exclusive lock.
 * Lookups take the shared lock and return copies. The free functions convert between UTF-8 and
 * UTF-16, choose the start-up language from locale variables, and name the file of each language.
 */
#include "app/multi_language_support.h"

#include "record/posix_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace mirvale {

namespace {

// A line buffer of 1024 units holds 1023 characters and the terminator.
constexpr std::size_t kMaxLineUnits = 1023;
// As the first unit it is a byte-order mark and is skipped; it also stands in for any undecodable
// sequence.
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kReplacement = 0xFFFD;

// A high surrogate must be followed by a low one to form one code point; on their own they are not
// valid characters.
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes one code point in one to four bytes; for example U+00E9 gives 0xC3 0xA9, because 0xE9 >>
// 6 is 3 and 0xE9 & 0x3F is 0x29.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code points above U+FFFF become a surrogate pair; for example U+1F600 minus 0x10000 is 0xF600,
// giving 0xD800 + 0x3D and 0xDC00 + 0x200, that is D83D DE00.
void appendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// The whole file as UTF-16LE code units, or nothing when it cannot be opened or read, is no
// regular file (a pipe or a device would block or never end) or is larger than any dictionary.
std::optional<std::u16string> readCodeUnits(const std::filesystem::path& file)
{
    const PosixFile in = PosixFile::open(file, PosixFile::Mode::Read);
    const std::int64_t length = in.length();
    if (!in.isOpen() || length < 0 || length > kMaxDictionaryBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!in.readExactlyAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}))
        return std::nullopt;

    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {  // an odd last byte is dropped
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        // Low byte first: the bytes 0x41 0x00 give U+0041.
        units += static_cast<char16_t>(lo | (hi << 8));
    }
    return units;
}

// Hands each line to `handle` as a 1024-unit line buffer would deliver it: up to and
// including the line feed, or 1023 units of a longer line.
template <typename Handle>
void forEachLine(std::u16string_view text, Handle handle)
{
    // An empty text calls handle zero times, and a last line without a line feed is still
    // delivered. A 2000-unit line with no line feed arrives as chunks of 1023 and 977 units. Each
    // chunk that ends in a line feed includes it.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t limit = std::min(text.size(), pos + kMaxLineUnits);
        std::size_t end = pos;
        while (end < limit && text[end++] != u'\n') {
        }
        handle(text.substr(pos, end - pos));
        pos = end;
    }
}

std::u16string_view trim(std::u16string_view s)
{
    // The line feed kept by forEachLine is white space, so it is removed here as well.
    while (!s.empty() && isDictionarySpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isDictionarySpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Only backslash-t and backslash-n are translated: "a\tb" becomes a, TAB, b. Any other backslash,
// including one at the very end, is copied as it is.
std::u16string unescape(std::u16string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u't' || s[i + 1] == u'n')) {
            out += s[i + 1] == u't' ? u'\t' : u'\n';
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

void addLine(std::u16string_view line, std::unordered_map<std::u16string, std::u16string>& entries)
{
    // The comment is cut before "==" is searched for, so a text cannot contain "//": anything from
    // "//" onward is dropped.
    if (const auto comment = line.find(u"//"); comment != std::u16string_view::npos)
        line = line.substr(0, comment);
    // Only the first "==" splits the line, so "a==b==c" gives key "a" and text "b==c".
    const auto split = line.find(u"==");
    if (split == std::u16string_view::npos)
        return;
    std::u16string_view key = trim(line.substr(0, split));
    const std::u16string_view text = trim(line.substr(split + 2));
    // The prefix is removed after trimming and the rest is not trimmed again; only the first '_'
    // counts, so "A_B_c" becomes "B_c".
    if (const auto prefix = key.find(u'_'); prefix != std::u16string_view::npos)
        key.remove_prefix(prefix + 1);
    if (key.empty() || text.empty())
        return;
    // A later line with the same key overwrites the earlier text.
    entries.insert_or_assign(std::u16string(key), unescape(text));
}

}  // namespace

bool isDictionarySpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
           (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

std::size_t dictionaryTableSize(std::size_t entryLines)
{
    // Examples: 10 lines give 12, which is even, so 13; 11 lines give 13; 0 lines give 0, so 1.
    const std::size_t size = entryLines * 6 / 5;  // integer part of entryLines x 1.2
    return size % 2 == 0 ? size + 1 : size;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A valid pair is joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
        // U+1F600.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF leave length 0 and are rejected; longer overlong
        // forms fail the minimum test below.
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        }
        bool valid = length > 0 && i + length <= text.size();
        // Stops at the first byte that is not a continuation byte; a sequence running past the end
        // is invalid before this loop starts.
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        valid = valid && c >= minimum && c <= 0x10FFFF && !isHighSurrogate(c) && !isLowSurrogate(c);
        // On failure only one byte is consumed, so decoding resumes at the next byte. Truncated
        // "\xE2\x82" gives two U+FFFD: one for each byte.
        if (valid) {
            appendUtf16(out, c);
            i += length;
        } else {
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

int languageFromEnvironment(const std::function<const char*(const char*)>& getenv)
{
    constexpr int kEnglish = 1;
    constexpr int kChinese = 0;
    std::string_view locale;
    // The first variable that is set and non-empty decides, even when it names a locale such as
    // "C", which yields English.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv ? getenv(name) : nullptr;
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // "zh_CN.UTF-8@modifier": only language and territory decide.
    locale = locale.substr(0, locale.find_first_of(".@"));
    // The comparisons are exact, so "zh" alone, or "zh_cn" in lower case, yields English.
    for (const std::string_view chinese : {"zh_CN", "zh_TW", "zh_HK", "zh_SG"}) {
        if (locale == chinese)
            return kChinese;
    }
    return kEnglish;
}

std::string dictionaryFileName(int language)
{
    // Any language other than 1 gets the Chinese file.
    return language == 1 ? "\\Language\\lang_en.dic" : "\\Language\\lang_cn.dic";
}

void CMultiLanguageSupport::SetBaseDirectory(const std::filesystem::path& directory)
{
    std::unique_lock lock(mutex_);
    baseDirectory_ = directory;
}

std::filesystem::path CMultiLanguageSupport::GetBaseDirectory() const
{
    std::shared_lock lock(mutex_);
    return baseDirectory_;
}

void CMultiLanguageSupport::SetErrorReporter(ErrorReporter reporter)
{
    std::unique_lock lock(mutex_);
    errorReporter_ = std::move(reporter);
}

bool CMultiLanguageSupport::LoadDictionary(const std::string& fileName)
{
    std::filesystem::path file;
    ErrorReporter reporter;
    {
        std::shared_lock lock(mutex_);
        // File names are written with backslashes; the base directory is simply prefixed.
        std::string relative = fileName;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        // The prefix is plain concatenation, so a base "/opt/app" and "\Language\lang_en.dic" give
        // "/opt/app/Language/lang_en.dic".
        file = baseDirectory_.native() + relative;
        // The reporter is copied so it can be called after the lock is released.
        reporter = errorReporter_;
    }

    // The file is parsed outside the lock so that lookups go on meanwhile.
    const std::optional<std::u16string> units = readCodeUnits(file);
    Entries loaded;
    if (units) {
        std::u16string_view text = *units;
        if (!text.empty() && text.front() == kByteOrderMark)
            text.remove_prefix(1);

        // A first pass counts lines with "==" to size the table; commented, invalid or duplicate
        // lines are counted too, so the size can exceed the entries stored.
        std::size_t entryLines = 0;
        forEachLine(text, [&](std::u16string_view line) {
            if (line.find(u"==") != std::u16string_view::npos)
                ++entryLines;
        });
        // Sized once, so that loading never rehashes.
        loaded = Entries(dictionaryTableSize(entryLines));
        forEachLine(text, [&](std::u16string_view line) { addLine(line, loaded); });
    }

    {
        std::unique_lock lock(mutex_);
        // On failure the empty map is swapped in, which empties the dictionary. The old map leaves
        // in `loaded` and is destroyed after the lock is released.
        entries_.swap(loaded);
    }
    // Called with no lock held, so the reporter may itself call into this object.
    if (!units && reporter)
        reporter(kDictionaryOpenFailedMessage);
    return units.has_value();
}

std::u16string CMultiLanguageSupport::GetText(std::u16string_view key) const
{
    // The key is copied before locking, because the map's find takes a std::u16string; this keeps
    // the locked section short.
    const std::u16string lookup(key);
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(lookup);
    return found == entries_.end() ? std::u16string() : found->second;
}

std::u16string CMultiLanguageSupport::GetText(std::string_view utf8Key) const
{
    return GetText(std::u16string_view(utf8ToUtf16(utf8Key)));
}

std::string CMultiLanguageSupport::GetTextUtf8(std::string_view utf8Key) const
{
    return utf16ToUtf8(GetText(utf8Key));
}

std::vector<std::u16string> CMultiLanguageSupport::GetKeys() const
{
    std::vector<std::u16string> keys;
    {
        std::shared_lock lock(mutex_);
        keys.reserve(entries_.size());
        for (const auto& entry : entries_)
            keys.push_back(entry.first);
    }
    // Sorted by UTF-16 code unit value, so uppercase ASCII keys come before lowercase ones.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::size_t CMultiLanguageSupport::GetEntryCount() const
{
    std::shared_lock lock(mutex_);
    return entries_.size();
}

}  // namespace mirvale
