/*
 * Works out each recording's archive path from its header, keeps an in-memory tree of the archive
 * folder, and files complete recordings into it. RecordInfo turns a file or a received header into
 * the ID, user name and start time, and the free functions turn those into user, month and file
 * names. RecordArchive keeps its tree under one mutex: scan() builds a new tree off the lock and
 * swaps it in, and monthFolder() expects the lock to be held. fileRecording() creates the folders
 * under the lock, then links or copies the file in without the lock, and relies on the file
 * system's exclusive-create errors to settle races with other writers.
 */
#include "device/record_archive.h"

#include "record/posix_file.h"
#include "record/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace mirvale {

namespace fs = std::filesystem;

// A node of the in-memory mirror. `path` is the full path, not just a name; each parent owns its
// children, and `parent` is a non-owning back pointer.
struct RecordArchive::ECGTreeNode {
    fs::path path;
    ECGTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<ECGTreeNode>> children;

    // Linear search by full path; nullptr when no child has that path.
    ECGTreeNode* child(const fs::path& childPath) const
    {
        for (const auto& c : children)
            if (c->path == childPath)
                return c.get();
        return nullptr;
    }
    // Does not check for duplicates: callers look with child() first, and scan() only adds names
    // from one folder listing.
    ECGTreeNode* add(fs::path childPath)
    {
        auto node = std::make_unique<ECGTreeNode>();
        node->path = std::move(childPath);
        node->parent = this;
        children.push_back(std::move(node));
        return children.back().get();
    }
};

namespace {

// The recorder's epoch for headers without a valid start: what received recordings fall back to.
constexpr int kReceivedFallback[6] = {2013, 6, 15, 6, 30, 30};

// For example, user folder "0000000_anonymity" and a start of 2014-03-05 10:15:30 give
// root/0000000_anonymity/2014_03/05_10_15_30.ECG.
fs::path placeOf(const fs::path& root, const RecordInfo& info)
{
    return root / userFolderName(info) / monthFolderName(info.startTime) / recordFileName(info.startTime);
}

// "05_10_15_30.ECG" for 0, "05_10_15_30_<n>.ECG" beside it for n.
fs::path numberedName(const fs::path& place, int n)
{
    if (n == 0)
        return place;
    // For example, ".../05_10_15_30.ECG" with n = 3 becomes ".../05_10_15_30_3.ECG".
    return place.parent_path() / (place.stem().string() + "_" + std::to_string(n) + place.extension().string());
}

// symlink_status makes a link to a regular file count as no file, and any status error also gives
// false.
bool isRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Loops over partial writes and retries on EINTR. A write of zero bytes is reported as EIO, so the
// caller always finds a meaningful errno.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A copy of `file` under a hidden name in `folder`, with its times and for the user alone, for a
// file that cannot be linked from where it is (another file system). Empty with `error` set
// when it could not be made.
fs::path hiddenCopy(const fs::path& file, const fs::path& folder, int& error)
{
    // The trailing XXXXXX is what mkostemp replaces. The copy is made in the target folder, so the
    // later rename stays within one file system.
    std::string name = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const PosixFile in = PosixFile::open(file, PosixFile::Mode::Read);
    struct stat source{};
    if (!in.isOpen() || ::stat(file.c_str(), &source) != 0) {
        error = errno != 0 ? errno : EIO;
        return {};
    }
    const int out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        error = errno;
        return {};
    }
    std::vector<std::uint8_t> block(1 << 16);
    bool ok = true;
    // errno is cleared before each read, so a zero-length read with errno still 0 is taken as end
    // of file and anything else as a read error.
    for (std::int64_t at = 0; ok;) {
        errno = 0;
        const std::size_t got = in.readAt(at, block);
        if (got == 0) {
            ok = errno == 0;
            break;
        }
        ok = writeAll(out, block.data(), got);
        at += static_cast<std::int64_t>(got);
    }
    // The copy keeps the source's access and modification times.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    ok = ok && ::fchmod(out, kOwnFileMode) == 0 && ::futimens(out, times) == 0 && ::fsync(out) == 0;
    error = ok ? 0 : (errno != 0 ? errno : EIO);
    // A close failure is recorded only when everything before it succeeded, so an earlier error is
    // not overwritten.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // On any failure the temporary file is removed, so no hidden leftovers stay in the month
    // folder.
    if (!ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// Zero-padded to at least two digits, for example 5 gives "05".
std::string twoDigits(int value)
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02d", value);
    return text.data();
}

}  // namespace

// startTime packs day, hour, minute and second as decimal digits DDHHMMSS. For example, 5101530
// gives day 5101530/1000000 = 5, hour 510 % 100 = 10, minute 51015 % 100 = 15 and second 30. The
// year is stored as an offset from 2000. Days up to 31 pass for every month.
bool hasValidStartTime(const EcgHeader& header)
{
    const int year = header.startYear + 2000;
    const std::int32_t v = header.startTime;
    const int day = v / 1000000, hour = (v / 10000) % 100, minute = (v / 100) % 100, second = v % 100;
    return year >= 2001 && year <= 2049 && header.startMonth >= 1 && header.startMonth <= 12 && day >= 1 &&
           day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Both times start as the zero time. The header is read only when the file is strictly longer than
// it, and only then does the last-write time become the fallback.
RecordInfo RecordInfo::fromFile(const fs::path& file)
{
    RecordInfo info;
    info.startTime = info.fallbackTime = localDateTime(0);
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::Read);
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (f.isOpen() && f.length() > kHeaderSize && f.readExactlyAt(0, bytes)) {
        info.fallbackTime = localDateTime(f.lastWriteTime());
        info.header = EcgHeader::parse(bytes);
    }
    return info;
}

// The start stays the zero time until ParseHeader(); the fallback is the fixed recorder epoch.
RecordInfo RecordInfo::fromHeader(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    RecordInfo info;
    info.startTime = localDateTime(0);
    const int* f = kReceivedFallback;
    info.fallbackTime = makeLocalDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    info.header = EcgHeader::parse(bytes);
    return info;
}

// Without a header or with an invalid sample rate nothing changes, so the start time stays the
// zero time rather than the fallback.
void RecordInfo::ParseHeader()
{
    if (!header || !isValidSampleRate(header->sampleRate))
        return;
    sampleRate = header->sampleRate;
    if (hasPatientId(*header))
        id = patientIdText(*header);
    if (header->userNameSet != 0)
        userName = userNameText(*header);
    startTime = hasValidStartTime(*header) ? recordStart(*header) : fallbackTime;
}

// A length mismatch or a file that cannot be opened gives false. Two files of equal length that
// are no longer than the header compare equal without any bytes being read.
bool sameSamplesAndMarks(const fs::path& a, const fs::path& b)
{
    const PosixFile fa = PosixFile::open(a, PosixFile::Mode::Read);
    const PosixFile fb = PosixFile::open(b, PosixFile::Mode::Read);
    const std::int64_t length = fa.length();
    if (!fa.isOpen() || !fb.isOpen() || length != fb.length())
        return false;
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<std::uint8_t> ba(kBlock), bb(kBlock);
    for (std::int64_t at = kHeaderSize; at < length; at += kBlock) {
        // The last block may be short, and only its `want` bytes are compared.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, length - at));
        if (!fa.readExactlyAt(at, {ba.data(), want}) || !fb.readExactlyAt(at, {bb.data(), want}) ||
            !std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(want), bb.begin()))
            return false;
    }
    return true;
}

// Only the user name is cleaned; the ID is used as it is. Bytes of 0x80 and above are kept, so
// UTF-8 names survive. For example, "A/B" gives "0000000_A_B".
std::string userFolderName(const RecordInfo& info)
{
    std::string name = info.userName;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    return info.id + "_" + name;
}

std::string monthFolderName(const LocalDateTime& start)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d_%02d", start.year, start.month);
    return text.data();
}

std::string recordFileName(const LocalDateTime& start)
{
    return twoDigits(start.day) + "_" + twoDigits(start.hour) + "_" + twoDigits(start.minute) + "_" +
           twoDigits(start.second) + ".ECG";
}

// Only the root node exists until scan() fills the tree.
RecordArchive::RecordArchive(fs::path root) : root_(std::move(root)), tree_(std::make_unique<ECGTreeNode>())
{
    tree_->path = root_;
}

RecordArchive::~RecordArchive() = default;

// The new tree is built without the lock and swapped in under it, so paths() never sees a
// half-built tree. makeOwnFolder returns an error code, which is truthy on failure.
bool RecordArchive::scan()
{
    auto fresh = std::make_unique<ECGTreeNode>();
    fresh->path = root_;
    // The archive holds health data: its folders are the user's alone, and a link in its place
    // is never followed.
    std::error_code ec;
    if (root_.has_parent_path())
        fs::create_directories(root_.parent_path(), ec);
    bool readable = !makeOwnFolder(root_);
    if (readable) {
        // Depth-first, siblings in name order, links listed but never entered.
        std::vector<ECGTreeNode*> pending{fresh.get()};
        while (!pending.empty()) {
            ECGTreeNode* folder = pending.back();
            pending.pop_back();
            std::vector<fs::path> names;
            std::error_code listError;
            for (fs::directory_iterator it(folder->path, listError), end; !listError && it != end;
                 it.increment(listError))
                names.push_back(it->path());
            // Only a listing error on the root makes the archive unreadable; a subfolder that
            // fails to list is kept with whatever was read.
            if (listError && folder == fresh.get())
                readable = false;
            std::sort(names.begin(), names.end());
            for (fs::path& name : names) {
                std::error_code typeError;
                // symlink_status means a link to a folder is listed as a node but never pushed for
                // descent.
                const bool isFolder = fs::is_directory(fs::symlink_status(name, typeError));
                ECGTreeNode* child = folder->add(std::move(name));
                if (isFolder)
                    pending.push_back(child);
            }
        }
    }
    if (!readable)
        fresh->children.clear();
    const std::lock_guard lock(mutex_);
    tree_ = std::move(fresh);
    return readable;
}

// The user folder is place's grandparent and the month folder its parent.
RecordArchive::ECGTreeNode* RecordArchive::monthFolder(const fs::path& place, std::error_code& error)
{
    // The folder is made on disk even when its node exists: a folder removed outside the
    // program since the scan would otherwise make every later copy into it fail.
    const auto folder = [&](ECGTreeNode* parent, const fs::path& path) -> ECGTreeNode* {
        // A link in the archive's place could lead anywhere: only a real folder is written into.
        if (const std::error_code ec = makeOwnFolder(path)) {
            error = ec;
            return nullptr;
        }
        // An existing node is reused so repeated calls add no duplicates.
        ECGTreeNode* node = parent->child(path);
        return node ? node : parent->add(path);
    };
    error = makeOwnFolder(root_);  // the archive's own folder is held to the same rule
    ECGTreeNode* user = error ? nullptr : folder(tree_.get(), place.parent_path().parent_path());
    return user ? folder(user, place.parent_path()) : nullptr;
}

// The path is always filled in. The file's node is added only when the folders exist and no node
// for it is there yet.
ArchivePlace RecordArchive::GetArchiveNode(const RecordInfo& info)
{
    ArchivePlace place;
    place.path = placeOf(root_, info);
    const std::lock_guard lock(mutex_);
    ECGTreeNode* month = monthFolder(place.path, place.error);
    if (month && !month->child(place.path))
        month->add(place.path);
    return place;
}

// Looks on disk, not in the tree, at all 100 names n = 0..99. Gaps are skipped: with the base name
// and _2 present but not _1, both are listed.
std::vector<fs::path> RecordArchive::namesakes(const RecordInfo& info) const
{
    const fs::path place = placeOf(root_, info);
    std::vector<fs::path> out;
    for (int n = 0; n <= kMaxNumberedNames; ++n)
        if (fs::path candidate = numberedName(place, n); isRegularFile(candidate))
            out.push_back(std::move(candidate));
    return out;
}

// The first match in namesake order wins, the base name first.
std::optional<fs::path> RecordArchive::findArchived(const RecordInfo& info, const fs::path& file) const
{
    for (const fs::path& candidate : namesakes(info))
        if (sameSamplesAndMarks(file, candidate))
            return candidate;
    return std::nullopt;
}

ArchiveFiling RecordArchive::fileRecording(const RecordInfo& info, const fs::path& file)
{
    ArchiveFiling filing;
    filing.path = placeOf(root_, info);
    // Maps an error of 0 to EIO, so a Failed filing always carries an error.
    const auto failed = [&filing](int error) {
        filing.outcome = ArchiveFiling::Outcome::Failed;
        filing.error = std::error_code(error != 0 ? error : EIO, std::generic_category());
        return filing;
    };
    {
        // The lock covers only folder creation. The disk checks and the link run unlocked, and
        // EEXIST handles other writers that get in between.
        const std::lock_guard lock(mutex_);
        if (!monthFolder(filing.path, filing.error))
            return filing;
    }
    if (const std::optional<fs::path> same = findArchived(info, file)) {
        filing.outcome = ArchiveFiling::Outcome::AlreadyArchived;
        filing.path = *same;
        return filing;
    }

    // A copy beside the place when `file` cannot be linked from where it is; it is moved in
    // without replacing anything, and removed when it was not.
    struct Copy {
        fs::path path;
        // Removes the hidden copy on every return unless it was placed, in which case the path is
        // cleared.
        ~Copy()
        {
            if (!path.empty())
                ::unlink(path.c_str());
        }
    } copy;
    const fs::path place = filing.path;
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const fs::path candidate = numberedName(place, n);
        // rename with RENAME_NOREPLACE and link() both fail with EEXIST rather than overwrite, so
        // an existing name is never replaced.
        const auto placeInto = [&]() -> int {
            if (!copy.path.empty())
                return ::renameat2(AT_FDCWD, copy.path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0
                           ? 0
                           : errno;
            return ::link(file.c_str(), candidate.c_str()) == 0 ? 0 : errno;
        };
        int error = placeInto();
        // The copy is made only once, on the first failure other than EEXIST, and is reused for
        // later candidates.
        if (error != 0 && error != EEXIST && copy.path.empty()) {
            // Another file system, or one without hard links.
            copy.path = hiddenCopy(file, place.parent_path(), error);
            if (copy.path.empty())
                return failed(error);
            error = placeInto();
        }
        if (error == 0) {
            copy.path.clear();  // it is the archived recording now
            filing.outcome = ArchiveFiling::Outcome::Filed;
            filing.path = candidate;
            const std::lock_guard lock(mutex_);
            std::error_code ec;
            // The file is already placed, so a folder error here is ignored and only the tree node
            // is skipped.
            if (ECGTreeNode* month = monthFolder(candidate, ec); month && !month->child(candidate))
                month->add(candidate);
            return filing;
        }
        if (error != EEXIST)
            return failed(error);
        // Taken since the look above, maybe by another writer filing this very recording.
        if (isRegularFile(candidate) && sameSamplesAndMarks(file, candidate)) {
            filing.outcome = ArchiveFiling::Outcome::AlreadyArchived;
            filing.path = candidate;
            return filing;
        }
    }
    // Every one of the 100 names holds a different recording.
    filing.outcome = ArchiveFiling::Outcome::NoFreeName;
    return filing;
}

std::vector<fs::path> RecordArchive::paths() const
{
    const std::lock_guard lock(mutex_);
    std::vector<fs::path> out;
    std::vector<const ECGTreeNode*> pending{tree_.get()};
    while (!pending.empty()) {
        const ECGTreeNode* node = pending.back();
        pending.pop_back();
        if (node != tree_.get())
            out.push_back(node->path);
        std::vector<const ECGTreeNode*> children;
        for (const auto& c : node->children)
            children.push_back(c.get());
        // Children are pushed in descending order so that popping from the back visits them
        // ascending. Each node's children are handled before its next sibling, so parents come
        // before children.
        std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->path > b->path; });
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return out;
}

// Builds the full list under the lock and searches it linearly on every call.
bool RecordArchive::contains(const fs::path& path) const
{
    const std::vector<fs::path> all = paths();
    return std::find(all.begin(), all.end(), path) != all.end();
}

}  // namespace mirvale
