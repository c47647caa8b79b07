#pragma once
// Helpers shared by the test programs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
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
// Only the regular files below `root`, hidden temporaries included, in order of their paths.
std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& root);

// Runs the program `name` from the build's bin folder with `arguments`, its output captured
// through files in `dir`. `environment` entries go to env(1) first: "NAME=value" sets a
// variable, "-u", "NAME" unsets one.
CommandResult runBuiltProgram(const TempDir& dir, const std::string& name, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {});

// The only skips the suite allows, for what a machine cannot have: the user the tests run as
// (mounting needs root, permission checks need a normal user) and the shared real recordings.
// scripts/test.sh tells them apart by these messages and fails the run on any other skip; a
// server or tool the install step provides fails its test when it is missing.
#define MIRVALE_SKIP_FOR_USER(why) GTEST_SKIP() << "Skipped for this user: " << why
// Used where a shared recording could not be copied: a skip when the folder is absent, a failure
// when the folder is there without the file.
#define MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS()                                                 \
    do {                                                                                         \
        if (::mirvale::test::sharedRecordingsDir().empty())                                      \
            GTEST_SKIP() << "Skipped without the shared recordings";                             \
        FAIL() << "a file is missing from " << ::mirvale::test::sharedRecordingsDir().string();  \
    } while (0)

// For a test that mounts a small volume of its own. Root goes on (true). A normal user runs the
// current test again as root of a private user and mount namespace (unshare), where the mount is
// allowed, and takes that run's outcome as the test's (false: the caller returns); where this
// machine allows no such namespace, the test is skipped for this user (false).
bool mountsHereOrInANamespace();

// The folder of real recordings beside the project, or an empty path when it is absent.
std::filesystem::path sharedRecordingsDir();

// A copy in `dir` of the shared recording `name` (opening a record may store into it, and the
// shared ones must stay as they are), or an empty path when the shared recordings are absent.
std::filesystem::path copySharedRecording(const TempDir& dir, const std::string& name);

// The process's umask set to `mask` for the scope (the program's own files must not depend on it).
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// Every file under `folder` whose permissions are not 0600 and every folder (itself included)
// whose permissions are not 0700, as "relative/path 0644"; links and others as "path: not a
// file or folder". Empty when everything there is the user's alone.
std::vector<std::string> entriesNotPrivate(const std::filesystem::path& folder);

// What the program wrote to its standard error while the object lived.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const;

private:
    TempDir dir_;
    int saved_ = -1;
};

// A pipe under a file's name, and a thread at its other end waiting for the program: when the
// program opens the name for reading, the thread writes `bytes` into it and closes it (so a
// reader that opens it gets them and an end); when the program opens it for writing, the thread
// reads everything. finish() releases the thread if the program never came, and returns what it
// read.
class PipeInPlace {
public:
    enum class Waits { ToWrite, ToRead };
    PipeInPlace(std::filesystem::path path, Waits waits, std::string bytes = {});
    ~PipeInPlace();
    PipeInPlace(const PipeInPlace&) = delete;
    PipeInPlace& operator=(const PipeInPlace&) = delete;

    std::string finish();

private:
    std::filesystem::path path_;
    Waits waits_;
    int readEnd_ = -1;
    std::string read_;
    std::thread thread_;
};

}  // namespace mirvale::test
