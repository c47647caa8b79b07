#include "chat/login_config.h"

#include "record/codepage.h"
#include "record/posix_file.h"
#include "record/replace_file.h"

namespace mirvale {

namespace {

// Two short lines are all the file holds; a longer head is no credential.
constexpr std::size_t kReadLimit = 64 * 1024;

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
    // Opened without waiting for a writer: a pipe under the name is as good as no file.
    const PosixFile in = PosixFile::open(file, PosixFile::Mode::ReadOwn);
    if (!in.isOpen())
        return config;
    std::string head(kReadLimit, '\0');
    head.resize(in.readAt(0, {reinterpret_cast<std::uint8_t*>(head.data()), head.size()}));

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
    return replaceOwnFile(file, content);
}

}  // namespace mirvale
