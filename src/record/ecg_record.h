#pragma once
// The one open record of the main window: the file, held open for reading and writing while it
// is shown, its header fields, marks and derived values, and the three things the program
// stores into it (normalised header, worst rhythm level, remark).

#include "record/ecg_header.h"
#include "record/local_date_time.h"
#include "record/posix_file.h"
#include "record/record_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

class EcgRecord;

// What opening a record and changing its remark tell the display. The display plugs in an
// implementation; every method does nothing by default.
class RecordObserver {
public:
    virtual ~RecordObserver() = default;
    // The previous-mark and next-mark buttons.
    virtual void markButtonsChanged(bool /*previousEnabled*/, bool /*nextEnabled*/) {}
    // A file was opened as the record: the window title shows its path.
    virtual void recordFileOpened(const std::filesystem::path& /*path*/) {}
    // The opened file is not a record: clear the trace area and the information texts.
    virtual void recordRejected() {}
    virtual void remarkChanged(const std::string& /*remark*/) {}
    virtual void userNameChanged(const std::string& /*userName*/) {}
    // The current mark number and the mark scan position go back to 0.
    virtual void markCursorReset() {}
    // The power-line filter is rebuilt for the record's sample rate.
    virtual void sampleRateChanged(int /*sampleRate*/) {}
    // The record is loaded: first page, speed and gain, slider, record texts, page buttons.
    virtual void recordLoaded(const EcgRecord& /*record*/) {}
};

// What opening a record may write into its file.
enum class RecordWrites {
    All,         // the header is repaired on disk; the worst level and the remark are stored
    HeaderOnly,  // the header is repaired on disk, nothing else (the unattended run)
    None,        // nothing: the header is repaired in memory only (a recorder card, the demo)
};

// A recording of another format read into memory (an EDF or WFDB file): shown and analysed as
// a .ECG holding these samples would be, and never written.
struct MemoryRecord {
    std::vector<std::int32_t> samples;   // 0.1 uV
    int sampleRate = 0;                  // 100, 200 or 400
    double fileSampleRate = 0.0;         // the channel's rate in its file, before resampling
    std::string formatName;              // "EDF+", "WFDB" ...
    std::string channelLabel;            // shown as the lead
    // The start from the file; a date of 0 when the file gives only the time of day.
    std::optional<LocalDateTime> start;
};

class EcgRecord {
public:
    EcgRecord() = default;
    ~EcgRecord();  // closes the record, storing its worst rhythm level
    EcgRecord(const EcgRecord&) = delete;
    EcgRecord& operator=(const EcgRecord&) = delete;

    // Not owned; nullptr restores the silent default.
    void setObserver(RecordObserver* observer);

    // Closes the current record, normalises the header of `path` (on disk or, as `writes`
    // says, in memory only), opens it and fills the fields below; a file that cannot be written
    // opens read-only. Silent on failure; true when a record is open afterwards.
    bool openRecord(const std::filesystem::path& path, RecordWrites writes = RecordWrites::All);
    // Closes the current record and shows `memory` as the record of `path`, read-only: no remark,
    // no level and no header repair is ever stored, and the file is not touched.
    void openInMemory(const std::filesystem::path& path, MemoryRecord memory);
    // Stores the worst rhythm level at byte 57 (unless opened read-only) and closes the file.
    void closeRecord();
    static bool normaliseHeader(const std::filesystem::path& path) { return mirvale::normaliseHeader(path); }

    // Reads up to `byteCount` bytes of sample data at `byteOffset` (dataStart plus a multiple of
    // 4) into `buffer`, never more than the buffer holds; stops at the end of the sample data,
    // so trailer bytes never come back. Returns the bytes read (0 when no record is open).
    std::int64_t readSamples(std::int64_t byteOffset, std::int64_t byteCount,
                             std::span<std::uint8_t> buffer) const;
    using SampleBytesReader =
        std::function<std::int64_t(std::int64_t byteOffset, std::int64_t byteCount, std::span<std::uint8_t> buffer)>;
    // readSamples of the record open now, for another thread: it holds its own handle of the
    // file (or the samples held in memory), so it stays safe to call, with the same answers, while
    // this object closes or opens records. Empty when no record is open.
    SampleBytesReader detachedSampleReader() const;

    // Stores a new remark (trimmed, code page 936, cut on a whole character) while a record is
    // open; `remark` becomes the text as stored. False when nothing could be written.
    bool setRemark(std::string_view utf8Remark);
    // The analysis reports a rhythm level: keep the larger.
    void raiseWorstRhythmLevel(int level);

    std::filesystem::path path;          // empty when no record is open
    bool isOpen = false;
    bool readOnly = false;               // opened for reading only: nothing is stored into it
    std::int64_t fileLength = 0;
    EcgHeader header;                    // as read, with bytes 2-3 zeroed
    int sampleRate = 0;
    float passBandLow = 0.0f;            // Hz
    float passBandHigh = 0.0f;           // Hz
    std::int64_t dataStart = kDataStart;
    std::int64_t dataBytes = 0;
    std::int64_t durationMs = 0;
    LocalDateTime recordStart;
    int startHour = 0;
    int startMinute = 0;
    int startSecond = 0;
    std::vector<std::int32_t> markSample;
    std::vector<std::int32_t> markClock;
    int worstRhythmLevel = 0;            // 0-4
    std::string remark;                  // UTF-8
    std::string userName;                // UTF-8
    std::string leadName;                // "I" ... "V5" or empty
    std::string electrodeLetter;         // "e" or "t"
    // Held in memory: the format it was read from (empty for a .ECG) and the rate in that file.
    std::string sourceFormat;
    double sourceSampleRate = 0.0;

private:
    void resetFields();
    void reject();
    void loadFields(const EcgHeader& fileHeader);
    RecordObserver& observer() const;

    PosixFile file_;
    std::shared_ptr<const std::vector<std::int32_t>> memorySamples_;  // while held in memory
    RecordObserver* observer_ = nullptr;
};

}  // namespace mirvale
