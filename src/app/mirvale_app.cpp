/*
 * Builds the application object and keeps its language and dictionary in step. The constructor
 * makes sure the program home exists, reads the start-up-warning flag, turns the start language
 * into English or Chinese and loads that dictionary, with dictionary errors going to the message
 * sink. SwitchLanguage and UseLanguage both reload through loadDictionary; only SwitchLanguage
 * writes the choice to the configuration file. The configuration and last-record paths come from
 * the program home.
 */
#include "app/mirvale_app.h"

#include "app/configuration.h"

namespace mirvale {

CMirvaleApp::CMirvaleApp(ProgramHome home, int startLanguage, MessageSink messageSink)
    : m_home(std::move(home)), m_messageSink(std::move(messageSink))
{
    m_home.ensureExists();
    m_startupWarningFlag = readStartupWarningFlag(configFile());
    // Any value other than the Chinese constant becomes English, so an unknown number still loads
    // a dictionary.
    m_language = startLanguage == kLanguageChinese ? kLanguageChinese : kLanguageEnglish;
    // The reporter is set before the first load, so errors from the start-up load can already
    // reach the sink.
    m_dictionary.SetErrorReporter([this](const std::string& message) {
        if (m_messageSink)
            m_messageSink(message);
    });
    loadDictionary();
}

int startLanguage(const BatchOptions& options, std::optional<int> stored, int desktopLanguage)
{
    if (options.batchLanguageGiven)
        return options.batchEnglish ? kLanguageEnglish : kLanguageChinese;
    return stored.value_or(desktopLanguage);
}

void CMirvaleApp::SwitchLanguage(int language)
{
    UseLanguage(language);
    // Written after UseLanguage, so the stored value is the normalised one, next to the unchanged
    // flag.
    writeLanguageSwitch(configFile(), m_startupWarningFlag, m_language);
}

void CMirvaleApp::UseLanguage(int language)
{
    m_language = language == kLanguageChinese ? kLanguageChinese : kLanguageEnglish;
    loadDictionary();
}

bool loadLanguageDictionary(const ProgramHome& home, int language, CMultiLanguageSupport& dictionary)
{
    const std::string fileName = dictionaryFileName(language);
    // The dictionaries are read-only resources: the first folder of the search path that has
    // this one is the base folder.
    dictionary.SetBaseDirectory(home.resourceDirFor(relativeResourcePath(fileName)).value_or(home.dir()));
    return dictionary.LoadDictionary(fileName);
}

void CMirvaleApp::loadDictionary()
{
    loadLanguageDictionary(m_home, m_language, m_dictionary);
}

std::filesystem::path CMirvaleApp::configFile() const
{
    return m_home.file(kConfigFileName);
}

std::filesystem::path CMirvaleApp::lastRecordFile() const
{
    return m_home.file(kLastRecordFileName);
}

}  // namespace mirvale
