#pragma once
// The language dictionary: every text the user sees is looked up by a short ASCII key in the
// dictionary of the current language, a UTF-16LE `.dic` file beside the program.
//
// File format, line by line:
//   - UTF-16 little-endian code units; a byte-order mark U+FEFF as the very first unit is
//     skipped, an odd trailing byte is ignored. A line ends with U+000A.
//   - A line is taken 1023 units at a time (the size of a 1024-unit line buffer), so a longer
//     line is handled as several consecutive lines.
//   - The line is cut at the first "//"; a line without "==" is ignored. The key is what comes
//     before the first "==", the text what comes after it.
//   - Key and text lose their leading and trailing white space (see isDictionarySpace).
//   - A key "Group_name" becomes "name": everything up to the first '_' is a grouping prefix.
//   - In the text, backslash-t becomes TAB and backslash-n a line feed; nothing else is escaped.
//   - The pair is stored when both are non-empty; a later line replaces an earlier text.
//
// Texts are kept as UTF-16 exactly as read, lone surrogates included; GetTextUtf8 turns
// those into U+FFFD.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mirvale {

// A dictionary file larger than this is refused (the real ones hold a few hundred kilobytes).
inline constexpr std::int64_t kMaxDictionaryBytes = 8 << 20;

// The message the shell shows when a dictionary file cannot be read.
inline constexpr const char* kDictionaryOpenFailedMessage = "open file fail!";

// The white space trimmed from keys and texts: what the C library's wide iswspace reports in
// a UTF-8 locale on this platform, fixed here so that loading does not depend on the current
// locale. ASCII TAB, LF, VT, FF, CR and space, U+1680, U+2000-U+2006, U+2008-U+200A, U+2028,
// U+2029, U+205F and U+3000. The no-break spaces U+00A0, U+2007 and U+202F are not white
// space, so a text can begin or end with one (the dictionaries use U+00A0 after a caption
// that a value follows).
bool isDictionarySpace(char16_t unit);

// The hash table size for a file with `entryLines` lines holding "==": the integer part of
// entryLines x 1.2, plus one when that is even, so it is always odd (1 for an empty file).
std::size_t dictionaryTableSize(std::size_t entryLines);

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; each byte that does not start a valid sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// The language at start-up, 1 English or 0 Chinese: Chinese when the user's locale, the first
// non-empty of LC_ALL, LC_MESSAGES and LANG, names zh_CN, zh_TW, zh_HK or zh_SG (a codeset
// ".UTF-8" or a modifier "@..." may follow), English otherwise. `getenv` returns null for an
// unset variable, as std::getenv does.
int languageFromEnvironment(const std::function<const char*(const char*)>& getenv);

// The dictionary file of a language, relative to the program folder: "\Language\lang_en.dic"
// for 1 (English), "\Language\lang_cn.dic" for every other value.
std::string dictionaryFileName(int language);

class CMultiLanguageSupport {
public:
    using ErrorReporter = std::function<void(const std::string& message)>;

    // The folder that dictionary file names are relative to.
    void SetBaseDirectory(const std::filesystem::path& directory);
    std::filesystem::path GetBaseDirectory() const;

    // Called with kDictionaryOpenFailedMessage when a load fails; the shell shows it in a
    // message box. The loader itself never shows anything.
    void SetErrorReporter(ErrorReporter reporter);

    // Replaces the whole dictionary with the content of base directory + fileName, where
    // fileName starts with a backslash and uses backslashes as separators ("\Language\x.dic").
    // When the file cannot be read the dictionary is left empty, the error reporter is called
    // and the result is false. Readers see either the old or the new dictionary, never a
    // partly loaded one.
    bool LoadDictionary(const std::string& fileName);

    // The text of the key, an empty text when the key is absent. Keys compare exactly.
    // Safe to call from any thread, also while another thread loads.
    std::u16string GetText(std::u16string_view key) const;
    std::u16string GetText(std::string_view utf8Key) const;
    std::string GetTextUtf8(std::string_view utf8Key) const;

    // All keys, sorted, and their number.
    std::vector<std::u16string> GetKeys() const;
    std::size_t GetEntryCount() const;

private:
    using Entries = std::unordered_map<std::u16string, std::u16string>;

    mutable std::shared_mutex mutex_;  // readers shared; a load swaps its result in exclusively
    std::filesystem::path baseDirectory_;
    ErrorReporter errorReporter_;
    Entries entries_;
};

}  // namespace mirvale
