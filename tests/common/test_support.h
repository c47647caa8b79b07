#pragma once
// Helpers shared by the test programs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirvale::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file);
void writeFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// What a program of the build answered.
struct CommandResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

std::string shellQuoted(const std::string& text);
std::string readTextFile(const std::filesystem::path& file);

// Runs the program `name` from the build's bin folder with `arguments`, its output captured
// through files in `dir`. `environment` entries go to env(1) first: "NAME=value" sets a
// variable, "-u", "NAME" unsets one.
CommandResult runBuiltProgram(const TempDir& dir, const std::string& name, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {});

// The folder of real recordings beside the project, or an empty path when it is absent.
std::filesystem::path sharedRecordingsDir();

// A copy in `dir` of the shared recording `name` (opening a record may store into it, and the
// shared ones must stay as they are), or an empty path when the shared recordings are absent.
std::filesystem::path copySharedRecording(const TempDir& dir, const std::string& name);

}  // namespace mirvale::test
