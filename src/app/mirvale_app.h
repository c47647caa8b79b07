#pragma once
// The application object: the program home, the configuration read at start, the current
// language and its dictionary. Built before any window exists; every window reaches the
// dictionary and the language through it.

#include "app/command_line.h"
#include "app/multi_language_support.h"
#include "app/program_home.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mirvale {

// The language a run starts in: the one -E or -C names for this run; else, for the window, the
// one last chosen in it (`stored`, from Mirvale.cfg); else the desktop's.
int startLanguage(const BatchOptions& options, std::optional<int> stored, int desktopLanguage);

// Loads the dictionary of `language` from the first resource folder of `home` that has it.
// False when it cannot be read.
bool loadLanguageDictionary(const ProgramHome& home, int language, CMultiLanguageSupport& dictionary);

class CMirvaleApp {
public:
    // Tells the user something that needs their attention (a message box, or standard error
    // when the program runs unattended).
    using MessageSink = std::function<void(const std::string& message)>;

    // Reads the start-up-warning flag from Mirvale.cfg, takes `startLanguage` (1 English,
    // 0 Chinese; see startLanguage) and loads its dictionary.
    CMirvaleApp(ProgramHome home, int startLanguage, MessageSink messageSink);

    // The user chose `language` in the window: it becomes current and is stored in Mirvale.cfg
    // beside the flag, for the next start. A configuration that cannot be written does not stop
    // the switch.
    void SwitchLanguage(int language);
    // `language` becomes current for this run only (-E, -C); the stored choice stays.
    void UseLanguage(int language);

    std::u16string text(std::string_view key) const { return m_dictionary.GetText(key); }
    std::string textUtf8(std::string_view key) const { return m_dictionary.GetTextUtf8(key); }

    const ProgramHome& home() const { return m_home; }
    const CMultiLanguageSupport& dictionary() const { return m_dictionary; }
    std::filesystem::path configFile() const;
    std::filesystem::path lastRecordFile() const;

    std::int32_t m_startupWarningFlag = 0;  // 0 show the warning at start, 1 do not
    int m_language = 1;                     // 1 English, 0 Chinese

private:
    void loadDictionary();

    ProgramHome m_home;
    MessageSink m_messageSink;
    CMultiLanguageSupport m_dictionary;
};

}  // namespace mirvale
