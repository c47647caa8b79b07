#pragma once
// A regular file opened with POSIX calls for one operation (or, for the open record, for as long
// as it is shown); closed when the object goes away. Offsets and lengths are 64-bit.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>

namespace mirvale {

class PosixFile {
public:
    enum class Mode { Read, ReadWrite };

    // Opens a regular file (never a folder, device or pipe). ReadWrite also refuses a file that
    // has no write permission bit at all: a file marked read-only stays untouched even when the
    // program runs with privileges that would let it write anyway. ReadWrite never opens a
    // symbolic link, only the file itself.
    static PosixFile open(const std::filesystem::path& path, Mode mode);

    PosixFile() = default;
    ~PosixFile();
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&& other) noexcept;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void close();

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

}  // namespace mirvale
