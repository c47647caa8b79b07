#pragma once
// A regular file opened with POSIX calls for one operation (or, for the open record, for as long
// as it is shown); closed when the object goes away. Offsets and lengths are 64-bit.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace mirvale {

// The permissions of what the program keeps in its home, which holds health data: only the
// user may read it.
inline constexpr unsigned kOwnFileMode = 0600;
inline constexpr unsigned kOwnFolderMode = 0700;

class PosixFile {
public:
    // ReadOwn reads one of the program's own files in its home: a link under its name is never
    // followed, and a link or anything but a regular file there is said once on standard error.
    enum class Mode { Read, ReadWrite, ReadOwn };

    // Opens a regular file (never a folder, device or pipe; the open itself never waits for a
    // writer). ReadWrite also refuses a file that has no write permission bit at all: a file
    // marked read-only stays untouched even when the program runs with privileges that would
    // let it write anyway. ReadWrite and ReadOwn never open a symbolic link, only the file itself.
    static PosixFile open(const std::filesystem::path& path, Mode mode);

    PosixFile() = default;
    ~PosixFile();
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void close();
    // A second handle of the same open file, closed on its own; not open when this one is not
    // or no descriptor is left.
    PosixFile duplicate() const;

    // Current length in bytes, -1 when it cannot be taken.
    std::int64_t length() const;
    // Time of the last write to the file.
    std::time_t lastWriteTime() const;

    // Reads up to buffer.size() bytes at `offset`; fewer at the end of the file or on an error.
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> buffer) const;
    bool readExactlyAt(std::int64_t offset, std::span<std::uint8_t> buffer) const;

    // Writes all bytes at `offset`, but only over bytes the file already has: it never grows.
    bool overwriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) const;

private:
    explicit PosixFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Tells once on standard error that FILE is passed over, and why.
void reportIgnoredFile(const std::filesystem::path& file, const char* why);
// ... because it is not a regular file (a pipe or a device there would block or never end when
// read).
void reportNotRegularFile(const std::filesystem::path& file);

// True, and said once on standard error, when a link stands under the name of one of the
// program's own files.
bool isOwnFileLink(const std::filesystem::path& file);

// Makes the program's own folder `folder` in an existing parent, open to the user alone, or
// takes the one there and closes it to others. Refuses a link (ELOOP) or a file (ENOTDIR) under
// its name, and says so once on standard error. No error when the folder is ready.
std::error_code makeOwnFolder(const std::filesystem::path& folder);

// Opens the program's own file `file` with the open flags `flags` (O_CREAT makes it readable by
// the user alone), never waiting for a pipe's other end and never through a link; closes an
// existing file to others. -1 for a link or anything but a regular file under its name (said
// once on standard error), or a failed open; `problem` then says what is wrong. The caller
// closes the descriptor.
int openOwnFile(const std::filesystem::path& file, int flags, std::string* problem = nullptr);

// Checks the program's own file `file` before a library opens it by name: creates it empty and
// readable by the user alone when missing, and closes an existing one to others. Refuses a link
// or anything but a regular file under its name (and says so once on standard error). Empty
// when the file is ready, else what is wrong.
std::string prepareOwnFile(const std::filesystem::path& file);

}  // namespace mirvale
