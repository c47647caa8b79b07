/*
 * Provides the test programs' shared helpers: shell runs with captured output, a temporary folder
 * that removes itself, small file readers and writers, permission and umask checks, a redirect of
 * standard error into a file, and a named pipe with a thread at its far end. Commands are built as
 * single-quoted shell text with shellQuoted and run through popen or std::system. The exit status
 * becomes the program's code, or -1 when it did not exit normally. StderrCapture and PipeInPlace
 * change process-wide state (descriptor 2, a FIFO and a thread), and their destructors undo it.
 * PipeInPlace also ignores SIGPIPE for the whole process from its first use on.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mirvale::test {

namespace {

// Appends everything the command prints to `output` without clearing it first. Returns -1 when
// popen fails or the command ended by a signal.
int runShell(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    // The loop ends when fread returns 0, at the end of output or on a read error.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void skipForUser(const std::string& why)
{
    // GTEST_SKIP returns only from the function it is written in, so this ends the helper alone;
    // the caller must still return.
    MIRVALE_SKIP_FOR_USER(why);
}

}  // namespace

bool mountsHereOrInANamespace()
{
    // An effective uid of 0 may mount directly, so the test body runs here.
    if (::geteuid() == 0)
        return true;
    const std::string unshare = "unshare --user --map-root-user --mount ";
    std::string probe;
    // The probe runs `true` in a fresh user and mount namespace. A nonzero exit means this machine
    // allows none, and what unshare printed goes into the skip message.
    if (runShell(unshare + "true 2>&1", &probe) != 0) {
        skipForUser("mounting needs root or a user namespace (" + probe + ")");
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Builds "Suite.Name" so the filter below selects exactly this test.
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::string output;
    // Runs this same executable again inside the namespace with only this test selected. There,
    // --map-root-user makes geteuid() return 0, so the nested run takes the root branch and
    // mounts.
    const int status = runShell(unshare + shellQuoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
                                    " --gtest_filter=" + shellQuoted(name) + " 2>&1",
                                &output);
    EXPECT_EQ(status, 0) << output;
    // A nested skip prints "[  SKIPPED ]" rather than the OK line, so this also fails a run that
    // never reached the mount.
    EXPECT_NE(output.find("[       OK ] " + name), std::string::npos) << "not run as namespace root:\n" << output;
    // Always false: the outcome comes from the nested run, and the caller must not run the body a
    // second time.
    return false;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvale-test-XXXXXX").string();
    // mkdtemp rewrites the six X's in place and creates the folder with mode 0700, so the string's
    // own buffer is handed over.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Gives the owner full rights on the top folder first, so a test that took them away does not
    // stop the removal. The error_code keeps the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // An unopened stream yields no characters, so a missing file reads as an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string shellQuoted(const std::string& text)
{
    // Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote,
    // reopen). For example, it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readTextFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // Any error ends the walk quietly, so a missing root gives an empty list. The sort makes the
    // order independent of the directory order.
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

CommandResult runBuiltProgram(const TempDir& dir, const std::string& name, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment)
{
    // Going through env lets settings such as "-u" then "NAME" reach it as separate quoted
    // arguments.
    std::string command = "env";
    for (const std::string& setting : environment)
        command += ' ' + shellQuoted(setting);
    command += ' ' + shellQuoted((std::filesystem::path(MIRVALE_BIN_DIR) / name).string());
    for (const std::string& argument : arguments)
        command += ' ' + shellQuoted(argument);
    const auto out = dir / ".command-stdout";
    const auto err = dir / ".command-stderr";
    // Both streams go to hidden files in `dir`, which are read back once the program has ended and
    // then removed.
    command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
    // std::system returns a wait status. A program killed by a signal gives -1.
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
    // is_regular_file follows links. An absent shared folder or file gives an empty path, which
    // callers turn into a skip or a failure.
    if (shared.empty() || !std::filesystem::is_regular_file(shared / name, ec))
        return {};
    const std::filesystem::path copy = dir / name;
    // overwrite_existing lets a second copy of the same recording into the same folder succeed.
    std::filesystem::copy_file(shared / name, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

std::filesystem::path sharedRecordingsDir()
{
    // A set variable wins even when its folder does not exist; that gives an empty path instead of
    // falling back to the source tree.
    if (const char* env = std::getenv("MIRVALE_RECORDINGS"))
        return std::filesystem::exists(env) ? std::filesystem::path(env) : std::filesystem::path();
    const auto dir = std::filesystem::path(MIRVALE_SOURCE_DIR) / ".." / "shared" / "recordings";
    // canonical resolves the ".." so reported paths are plain.
    return std::filesystem::exists(dir) ? std::filesystem::canonical(dir) : std::filesystem::path();
}

// umask returns the mask it replaces, which the destructor restores.
ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(previous_);
}

std::vector<std::string> entriesNotPrivate(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    const auto check = [&](const std::filesystem::path& path) {
        struct stat st {};
        // Names are relative to `folder`, and the folder itself is reported as ".".
        const std::string name = path == folder ? std::string(".") : path.lexically_relative(folder).string();
        // lstat does not follow links, so a link is reported as such instead of its target being
        // checked.
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            found.push_back(name + ": not a file or folder");
            return;
        }
        // 07777 keeps the setuid, setgid and sticky bits too, so any of them also counts as not
        // private. A 0644 file shows as "name 0644".
        const unsigned mode = st.st_mode & 07777;
        if (mode != (S_ISDIR(st.st_mode) ? 0700u : 0600u)) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", mode);
            found.push_back(name + " " + octal);
        }
    };
    check(folder);
    std::error_code ec;
    // By default the iterator does not descend through folder links. An error ends the walk.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        check(it->path());
    return found;
}

StderrCapture::StderrCapture()
{
    // Flushing first sends text already buffered to the old standard error, not into the capture
    // file.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    // dir_ is a TempDir member built before this body runs, so the file lands in a fresh folder.
    const int file = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
}

StderrCapture::~StderrCapture()
{
    // Buffered text is flushed into the file before descriptor 2 is pointed back.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

std::string StderrCapture::text() const
{
    // Without this flush, text still held by stdio would be missing from the result.
    std::fflush(stderr);
    return readTextFile(dir_ / "stderr");
}

PipeInPlace::PipeInPlace(std::filesystem::path path, Waits waits, std::string bytes)
    : path_(std::move(path)), waits_(waits)
{
    // A program that opens and closes the pipe without a word leaves the thread writing into
    // nothing: that must end the write, not the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // mkfifo fails when anything already exists at the path.
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make a pipe at " + path_.string());
    if (waits == Waits::ToWrite) {
        // The thread's blocking open returns only once a reader opens the name. The single write
        // is followed by close, which gives that reader its end of file.
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
            if (fd < 0)
                return;
            [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        });
        return;
    }
    // The reading end is open from here on, so a writer's open never waits; the pipe reports
    // its hang-up only once a writer has come and gone.
    readEnd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] {
        pollfd wait{readEnd_, POLLIN, 0};
        while (::poll(&wait, 1, -1) > 0) {
            char block[4096];
            ssize_t n = 0;
            // Reading stops at 0 (every writer closed) or at -1 (EAGAIN: a writer is still open
            // but has sent nothing yet), and the -1 case goes back to poll.
            while ((n = ::read(readEnd_, block, sizeof block)) > 0)
                read_.append(block, static_cast<std::size_t>(n));
            if (n == 0)
                return;  // every writer has gone
        }
    });
}

PipeInPlace::~PipeInPlace()
{
    finish();
}

std::string PipeInPlace::finish()
{
    // A second call, such as the destructor's after an explicit finish, returns the text already
    // collected.
    if (!thread_.joinable())
        return read_;
    // The other end, opened for a moment (a waiting writer gets its reader, a waiting reader
    // sees a writer come and go), is what ends the thread whether the program came or not.
    const int other = ::open(path_.c_str(), (waits_ == Waits::ToWrite ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC);
    // For a reading thread, a writer that opens and closes at once is a hang-up, so its read
    // returns 0 and it ends. This must happen before the join, or the join would wait for ever.
    if (waits_ == Waits::ToRead && other >= 0)
        ::close(other);
    thread_.join();
    // For a writing thread, this read end stays open until the thread has finished, so its write
    // still finds a reader.
    if (waits_ == Waits::ToWrite && other >= 0)
        ::close(other);
    // The read end is closed only after the join, because the thread polls and reads it until
    // then.
    if (readEnd_ >= 0)
        ::close(readEnd_);
    readEnd_ = -1;
    return read_;
}

}  // namespace mirvale::test
