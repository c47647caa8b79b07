#include "app/startup_warning.h"

#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "record/codepage.h"

#include <fstream>
#include <sstream>

namespace mirvale {

std::string agreementFileName(int language)
{
    return language == kLanguageEnglish ? kAgreementFileEnglish : kAgreementFileChinese;
}

std::string readAgreementText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Line feeds never occur inside a double-byte character of code page 936, so splitting
    // the bytes into lines before decoding them is safe.
    std::string text;
    std::istringstream lines(bytes.str());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        text += decodeCodePage(line, kCodePage936);
        text += '\n';
    }
    return text;
}

bool acceptStartupWarning(CMirvaleApp& app, bool doNotShowAgain)
{
    app.m_startupWarningFlag = doNotShowAgain ? 1 : 0;
    return writeStartupWarningFlag(app.configFile(), app.m_startupWarningFlag);
}

}  // namespace mirvale
