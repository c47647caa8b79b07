#include "device/record_archive.h"

#include "record/posix_file.h"
#include "record/record_file.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace mirvale {

namespace fs = std::filesystem;

struct RecordArchive::ECGTreeNode {
    fs::path path;
    ECGTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<ECGTreeNode>> children;

    ECGTreeNode* child(const fs::path& childPath) const
    {
        for (const auto& c : children)
            if (c->path == childPath)
                return c.get();
        return nullptr;
    }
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

std::string twoDigits(int value)
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%02d", value);
    return text.data();
}

}  // namespace

bool hasValidStartTime(const EcgHeader& header)
{
    const int year = header.startYear + 2000;
    const std::int32_t v = header.startTime;
    const int day = v / 1000000, hour = (v / 10000) % 100, minute = (v / 100) % 100, second = v % 100;
    return year >= 2001 && year <= 2049 && header.startMonth >= 1 && header.startMonth <= 12 && day >= 1 &&
           day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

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

RecordInfo RecordInfo::fromHeader(std::span<const std::uint8_t, kHeaderSize> bytes)
{
    RecordInfo info;
    info.startTime = localDateTime(0);
    const int* f = kReceivedFallback;
    info.fallbackTime = makeLocalDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
    info.header = EcgHeader::parse(bytes);
    return info;
}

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

RecordArchive::RecordArchive(fs::path root) : root_(std::move(root)), tree_(std::make_unique<ECGTreeNode>())
{
    tree_->path = root_;
}

RecordArchive::~RecordArchive() = default;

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
            if (listError && folder == fresh.get())
                readable = false;
            std::sort(names.begin(), names.end());
            for (fs::path& name : names) {
                std::error_code typeError;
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

ArchivePlace RecordArchive::GetArchiveNode(const RecordInfo& info)
{
    ArchivePlace place;
    const fs::path userPath = root_ / userFolderName(info);
    const fs::path monthPath = userPath / monthFolderName(info.startTime);
    place.path = monthPath / recordFileName(info.startTime);

    const std::lock_guard lock(mutex_);
    // The folder is made on disk even when its node exists: a folder removed outside the
    // program since the scan would otherwise make every later copy into it fail.
    const auto folder = [&](ECGTreeNode* parent, const fs::path& path) -> ECGTreeNode* {
        // A link in the archive's place could lead anywhere: only a real folder is written into.
        if (const std::error_code ec = makeOwnFolder(path)) {
            place.error = ec;
            return nullptr;
        }
        ECGTreeNode* node = parent->child(path);
        return node ? node : parent->add(path);
    };
    place.error = makeOwnFolder(root_);  // the archive's own folder is held to the same rule
    ECGTreeNode* user = place.error ? nullptr : folder(tree_.get(), userPath);
    ECGTreeNode* month = user ? folder(user, monthPath) : nullptr;
    if (month && !month->child(place.path))
        month->add(place.path);
    return place;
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
        std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->path > b->path; });
        pending.insert(pending.end(), children.begin(), children.end());
    }
    return out;
}

bool RecordArchive::contains(const fs::path& path) const
{
    const std::vector<fs::path> all = paths();
    return std::find(all.begin(), all.end(), path) != all.end();
}

}  // namespace mirvale
