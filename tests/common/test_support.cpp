#include "test_support.h"

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mirvale::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvale-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readTextFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CommandResult runBuiltProgram(const TempDir& dir, const std::string& name, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment)
{
    std::string command = "env";
    for (const std::string& setting : environment)
        command += ' ' + shellQuoted(setting);
    command += ' ' + shellQuoted((std::filesystem::path(MIRVALE_BIN_DIR) / name).string());
    for (const std::string& argument : arguments)
        command += ' ' + shellQuoted(argument);
    const auto out = dir / ".command-stdout";
    const auto err = dir / ".command-stderr";
    command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
    const int wait = std::system(command.c_str());
    CommandResult result{WIFEXITED(wait) ? WEXITSTATUS(wait) : -1, readTextFile(out), readTextFile(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

std::filesystem::path copySharedRecording(const TempDir& dir, const std::string& name)
{
    const std::filesystem::path shared = sharedRecordingsDir();
    std::error_code ec;
    if (shared.empty() || !std::filesystem::is_regular_file(shared / name, ec))
        return {};
    const std::filesystem::path copy = dir / name;
    std::filesystem::copy_file(shared / name, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

std::filesystem::path sharedRecordingsDir()
{
    if (const char* env = std::getenv("MIRVALE_RECORDINGS"))
        return std::filesystem::exists(env) ? std::filesystem::path(env) : std::filesystem::path();
    const auto dir = std::filesystem::path(MIRVALE_SOURCE_DIR) / ".." / "shared" / "recordings";
    return std::filesystem::exists(dir) ? std::filesystem::canonical(dir) : std::filesystem::path();
}

}  // namespace mirvale::test
