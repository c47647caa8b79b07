/*
 * Holds the one shown ECG record, read either from a .ECG file kept open through PosixFile or from
 * samples already converted into memory, and reports each step of loading to a RecordObserver.
 * openRecord and openInMemory both close the previous record and clear every field, then pass a
 * header to loadFields, which derives the marks, data length, duration, start time and lead.
 * Sample reads go through readSampleBytes, which serves only the byte range [dataStart, dataStart
 * + dataBytes) from either source, so trailer marks never come back as samples. closeRecord stores
 * the worst rhythm level back unless the record is read-only.
 */
#include "ecg_record.h"

#include "record/codepage.h"
#include "record/record_file_io.h"

#include <algorithm>

namespace mirvale {

namespace {
// Stands in when no observer is set, so every observer() call has a target whose methods do
// nothing.
RecordObserver g_silentObserver;
}  // namespace

EcgRecord::~EcgRecord()
{
    // Closing here writes the worst rhythm level back into a writable record before the handle
    // goes away.
    closeRecord();
}

void EcgRecord::setObserver(RecordObserver* observer)
{
    observer_ = observer;
}

RecordObserver& EcgRecord::observer() const
{
    return observer_ ? *observer_ : g_silentObserver;
}

bool EcgRecord::openRecord(const std::filesystem::path& newPath, RecordWrites writes)
{
    // The mark buttons go off first, so they stay off if the open fails below.
    observer().markButtonsChanged(false, false);
    // closeRecord must run before resetFields: it still needs the old readOnly flag and file to
    // store the previous record's level.
    closeRecord();
    resetFields();
    // With All or HeaderOnly the header is repaired on disk through its own short-lived handle, so
    // the read below sees the normalised bytes; with None the repair happens only in memory, in
    // repairedRecordHeader.
    if (writes != RecordWrites::None)
        mirvale::normaliseHeader(newPath);

    // A write-protected card or a read-only file is still shown, with its header repaired in
    // memory; the level and the remark are then simply not stored.
    if (writes == RecordWrites::All)
        file_ = PosixFile::open(newPath, PosixFile::Mode::ReadWrite);
    // HeaderOnly and None also end up read-only, because file_ was never opened for writing; the
    // second open in Read mode follows links.
    readOnly = !file_.isOpen();
    if (readOnly)
        file_ = PosixFile::open(newPath, PosixFile::Mode::Read);
    // If even reading fails, the record stays closed with every field reset.
    if (!file_.isOpen())
        return false;
    isOpen = true;
    path = newPath;
    // The path is announced before the header is checked, so a file that turns out not to be a
    // record is followed by recordRejected.
    observer().recordFileOpened(path);

    fileLength = file_.length();
    const auto fileHeader = repairedRecordHeader(file_);
    // No header when the file is too short, too long or its rate is not 100, 200 or 400.
    if (!fileHeader) {
        reject();
        return false;
    }
    loadFields(*fileHeader);
    observer().recordLoaded(*this);
    return true;
}

void EcgRecord::openInMemory(const std::filesystem::path& newPath, MemoryRecord memory)
{
    observer().markButtonsChanged(false, false);
    closeRecord();
    resetFields();
    // A header such as a .ECG of these samples would have, so that every reader of the record
    // sees the same fields.
    EcgHeader memoryHeader;
    memoryHeader.sampleRate = static_cast<std::uint16_t>(memory.sampleRate);
    // Marked normalised so these samples are never treated as a raw recording that needs repair.
    memoryHeader.headerState = kHeaderNormalised;
    if (memory.start) {
        const LocalDateTime& start = *memory.start;
        // A year outside 2000-2255 does not fit the one-byte offset and leaves startYear at its
        // default; month and day-time are stored regardless.
        if (start.year >= 2000 && start.year < 2256)
            memoryHeader.startYear = static_cast<std::uint8_t>(start.year - 2000);
        memoryHeader.startMonth = static_cast<std::uint8_t>(start.month);
        // Packed like the file's DDHHMMSS field: day 14 at 09:05:30 gives 14090530.
        memoryHeader.startTime = start.day * 1000000 + start.hour * 10000 + start.minute * 100 + start.second;
    }
    // Shared so that a detached reader keeps the samples alive after this record closes or
    // reopens.
    memorySamples_ = std::make_shared<const std::vector<std::int32_t>>(std::move(memory.samples));
    isOpen = true;
    readOnly = true;
    path = newPath;
    sourceFormat = memory.formatName;
    sourceSampleRate = memory.fileSampleRate;
    observer().recordFileOpened(path);
    // A length as if the samples followed the header of a .ECG with no marks: 1000 samples give
    // kDataStart plus 1000 times kSampleBytes.
    fileLength = kDataStart + static_cast<std::int64_t>(memorySamples_->size()) * kSampleBytes;
    loadFields(memoryHeader);
    // The start loadFields built passed through the one-byte year, so the file's own start
    // replaces it, keeping a year outside 2000-2255 or a date of 0.
    if (memory.start)
        recordStart = *memory.start;
    leadName = memory.channelLabel;
    // loadFields always sets a letter from the lead code; a memory record has none to show.
    electrodeLetter.clear();
    observer().recordLoaded(*this);
}

void EcgRecord::loadFields(const EcgHeader& fileHeader)
{
    header = fileHeader;
    header.reserved2 = 0;
    // A stored level above kMaxRhythmLevel reads as 0.
    worstRhythmLevel = storedWorstRhythmLevel(header);
    remark = remarkText(header);
    observer().remarkChanged(remark);
    userName = userNameText(header);
    observer().userNameChanged(userName);

    observer().markCursorReset();
    // A memory record has no trailer, and file_ is closed then, so no marks are read.
    EcgMarks marks = memorySamples_ ? EcgMarks{} : readMarks(file_, fileLength);
    markSample = std::move(marks.markSample);
    markClock = std::move(marks.markClock);
    // Previous stays off because the mark cursor was just reset to the start.
    if (!markSample.empty())
        observer().markButtonsChanged(false, true);

    sampleRate = header.sampleRate;
    // The mark count decides how many trailer bytes are cut from the end; a count whose arrays
    // cannot fit is taken as an empty trailer.
    dataBytes = mirvale::dataBytes(fileLength, static_cast<int>(markSample.size()));
    // The cutoffs are kept in hundredths of a hertz: 4000 gives 40.0 Hz.
    passBandLow = static_cast<float>(header.lowCutoff) / 100.0f;
    passBandHigh = static_cast<float>(header.highCutoff) / 100.0f;
    observer().sampleRateChanged(sampleRate);

    // Four bytes per sample: 400000 bytes at 200 Hz give 400000 / 200 * 0.25 * 1000 = 500000 ms.
    durationMs = recordDurationMs(dataBytes, sampleRate);
    recordStart = mirvale::recordStart(header);
    // The DDHHMMSS field split up: 14090530 gives 9, 5 and 30.
    startHour = header.startTime / 10000 % 100;
    startMinute = header.startTime / 100 % 100;
    startSecond = header.startTime % 100;
    leadName = mirvale::leadName(header.leadCode);
    electrodeLetter = mirvale::electrodeLetter(header.leadCode);
}

// The file opened but is not a record: nothing stays open and the display is cleared.
void EcgRecord::reject()
{
    path.clear();
    observer().recordRejected();
    isOpen = false;
    // Unlike closeRecord, no level is written, since the file is not a record.
    file_.close();
}

void EcgRecord::closeRecord()
{
    // A second call does nothing, so the destructor after an explicit close writes nothing more.
    if (!isOpen)
        return;
    if (!readOnly)
        writeWorstRhythmLevel(file_, worstRhythmLevel);
    file_.close();
    memorySamples_.reset();
    isOpen = false;
    path.clear();
}

void EcgRecord::resetFields()
{
    path.clear();
    isOpen = false;
    readOnly = false;
    fileLength = 0;
    header = EcgHeader{};
    sampleRate = 0;
    passBandLow = passBandHigh = 0.0f;
    dataStart = kDataStart;
    dataBytes = 0;
    durationMs = 0;
    recordStart = LocalDateTime{};
    startHour = startMinute = startSecond = 0;
    markSample.clear();
    markClock.clear();
    worstRhythmLevel = 0;
    remark.clear();
    userName.clear();
    leadName.clear();
    electrodeLetter.clear();
    sourceFormat.clear();
    sourceSampleRate = 0.0;
    memorySamples_.reset();
}

namespace {

// The sample bytes of [dataStart, dataEnd) from the file or, when given, from samples in memory.
std::int64_t readSampleBytes(const PosixFile& file, const std::vector<std::int32_t>* memory, std::int64_t dataStart,
                             std::int64_t dataEnd, std::int64_t byteOffset, std::int64_t byteCount,
                             std::span<std::uint8_t> buffer)
{
    // An offset outside the sample bytes, dataEnd itself included, or a count of 0 or less reads
    // nothing.
    if (byteOffset < dataStart || byteOffset >= dataEnd || byteCount <= 0)
        return 0;
    if (memory)
        return readSamplesFromMemory(*memory, byteOffset, byteCount, buffer);
    // Capped at the bytes left before dataEnd and at the buffer; readAt may still return fewer at
    // the end of the file.
    const std::int64_t wanted = std::min({byteCount, dataEnd - byteOffset,
                                          static_cast<std::int64_t>(buffer.size())});
    return static_cast<std::int64_t>(file.readAt(byteOffset, buffer.first(static_cast<std::size_t>(wanted))));
}

}  // namespace

std::int64_t EcgRecord::readSamples(std::int64_t byteOffset, std::int64_t byteCount,
                                    std::span<std::uint8_t> buffer) const
{
    if (!isOpen)
        return 0;
    return readSampleBytes(file_, memorySamples_.get(), dataStart, dataStart + dataBytes, byteOffset, byteCount, buffer);
}

EcgRecord::SampleBytesReader EcgRecord::detachedSampleReader() const
{
    if (!isOpen)
        return {};
    // The reader shares ownership of the samples or of a duplicated descriptor, so closing or
    // reopening this record leaves it reading the same bytes.
    auto memory = memorySamples_;
    // For a memory record the file is a closed handle and only the samples are used.
    auto file = std::make_shared<const PosixFile>(memory ? PosixFile() : file_.duplicate());
    // With no descriptor left to duplicate the reader is empty rather than one that always reads
    // 0.
    if (!memory && !file->isOpen())
        return {};
    return [memory = std::move(memory), file = std::move(file), first = dataStart, end = dataStart + dataBytes](
               std::int64_t byteOffset, std::int64_t byteCount, std::span<std::uint8_t> buffer) {
        return readSampleBytes(*file, memory.get(), first, end, byteOffset, byteCount, buffer);
    };
}

bool EcgRecord::setRemark(std::string_view utf8Remark)
{
    if (!isOpen || readOnly)
        return false;
    // storeRemark returns the code page 936 bytes actually written after trimming and cutting to
    // the field; decoding them makes remark show what the file now holds.
    const auto stored = storeRemark(file_, utf8Remark);
    // remark is left as it was when the patient ID could not be read or the write failed.
    if (!stored)
        return false;
    remark = decodeCodePage(*stored, kCodePage936);
    observer().remarkChanged(remark);
    return true;
}

void EcgRecord::raiseWorstRhythmLevel(int level)
{
    // Never lowers: a report of 1 after 3 keeps 3.
    worstRhythmLevel = std::max(worstRhythmLevel, level);
}

}  // namespace mirvale
