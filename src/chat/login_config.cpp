#include "chat/login_config.h"

#include "record/codepage.h"
#include "record/replace_file.h"

#include <fstream>

namespace mirvale {

namespace {

// Two short lines are all the file holds; a longer head is no credential.
constexpr std::streamsize kReadLimit = 64 * 1024;

std::string valueOf(const std::string& line)
{
    const std::size_t equals = line.find('=');
    std::string value = equals == std::string::npos ? line : line.substr(equals + 1);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return value;
}

}  // namespace

LoginConfig readLoginConfig(const std::filesystem::path& file)
{
    LoginConfig config;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return config;
    std::string head(static_cast<std::size_t>(kReadLimit), '\0');
    in.read(head.data(), kReadLimit);
    head.resize(static_cast<std::size_t>(in.gcount()));

    const std::size_t firstEnd = head.find('\n');
    config.userName = decodeCodePage(valueOf(head.substr(0, firstEnd)), kCodePage936);
    if (firstEnd != std::string::npos) {
        const std::string rest = head.substr(firstEnd + 1);
        config.password = decodeCodePage(valueOf(rest.substr(0, rest.find('\n'))), kCodePage936);
    }
    return config;
}

bool writeLoginConfig(const std::filesystem::path& file, const std::string& userName)
{
    const std::string content = "m_userName=" + encodeCodePage(userName, kCodePage936) + "\r\nm_password=";
    if (!replaceFileContents(file, content))
        return false;
    std::error_code ec;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    return !ec;
}

}  // namespace mirvale
