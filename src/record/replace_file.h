#pragma once
// A file replaced in one step: its new contents are written to a temporary file beside it,
// flushed to disk and renamed over it, so a reader sees the old file or the new one, never a
// half-written one, and a failure leaves the old file as it was.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mirvale {

class PendingFile {
public:
    enum class Step { None, Create, Write, Replace };
    // Who may read the new file: whom the umask lets (what the user saves anywhere), or the user
    // alone (the program's own files in its home, which also never take the place of a link).
    enum class Access { AsUmask, OwnerOnly };

    explicit PendingFile(std::filesystem::path target, Access access = Access::AsUmask);
    ~PendingFile();  // removes the temporary file when it was not committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Writes the whole contents to a new temporary file beside the target (permissions as its
    // Access says). False on failure; failedStep() and error() then say where and why.
    bool write(std::string_view bytes);
    // The same in pieces, for contents that arrive a block at a time: create() makes the
    // temporary file, append() adds to it, finish() flushes and closes it. Then commit().
    bool create();
    bool append(std::string_view bytes);
    bool finish();

    // Renames the temporary file over the target.
    bool commit();

    const std::filesystem::path& target() const { return target_; }
    // The temporary file once created (empty before), for a caller that places it itself.
    const std::string& temporaryPath() const { return temporary_; }
    Step failedStep() const { return step_; }
    int error() const { return errno_; }  // errno of the failed step

private:
    bool fail(Step step);

    std::filesystem::path target_;
    Access access_;
    std::string temporary_;
    int fd_ = -1;  // the temporary file while it is being written
    Step step_ = Step::None;
    int errno_ = 0;
};

// Replaces `target`'s contents with `bytes` (created when missing). On failure returns false
// and, when given, sets the failed step and its errno.
bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         PendingFile::Step* failedStep = nullptr, int* error = nullptr);
// The same for one of the program's own files in its home: readable by the user alone, and
// refused (ELOOP) when a link stands under its name.
bool replaceOwnFile(const std::filesystem::path& target, std::string_view bytes,
                    PendingFile::Step* failedStep = nullptr, int* error = nullptr);

}  // namespace mirvale
