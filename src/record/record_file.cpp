#include "record_file.h"

#include "record/codepage.h"
#include "record/record_file_io.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirvale {

namespace {

constexpr std::int64_t kEmptyTrailer = 5;  // the count byte and four spare bytes
constexpr std::int32_t kEarliestDayTime = 1000001;   // day 1, 00:00:01
constexpr std::int32_t kLatestDayTime = 31235958;    // day 31, 23:59:58

const std::array<const char*, 6> kLeadNames = {"I", "II", "III", "V1", "V3", "V5"};
constexpr std::uint8_t kLeadNumberMask = 0x0F;
constexpr std::uint8_t kElectrodeBit = 0x10;
constexpr std::uint8_t kMultiLeadBit = 0x80;

// Do the two mark arrays, the count and the spare bytes of a trailer with `markCount` marks
// lie after the header?
bool trailerFits(std::int64_t fileLength, int markCount)
{
    return markCount >= 0 &&
           kDataStart + std::int64_t{8} * markCount + kEmptyTrailer <= fileLength;
}

std::string textUpToNul(std::span<const std::uint8_t> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

bool isAsciiLetterOrDigit(std::uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isPatientId(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), isAsciiLetterOrDigit);
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// In code page 936 a byte 0x81-0xFE begins a two-byte character.
bool isGbkLeadByte(char c)
{
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 0x81 && b <= 0xFE;
}

std::string cutOnWholeCharacter(const std::string& gbk, std::size_t maxBytes)
{
    std::size_t end = 0;
    while (end < gbk.size()) {
        const std::size_t next = end + (isGbkLeadByte(gbk[end]) ? 2 : 1);
        if (next > maxBytes)
            break;
        end = next;
    }
    return gbk.substr(0, end);
}

std::int32_t dayTime(const LocalDateTime& t)
{
    return t.day * 1000000 + t.hour * 10000 + t.minute * 100 + t.second;
}

LocalDateTime fromHeaderFields(std::uint8_t year, std::uint8_t month, std::int32_t ddhhmmss)
{
    return makeLocalDateTime(year + 2000, month, ddhhmmss / 1000000, ddhhmmss / 10000 % 100,
                             ddhhmmss / 100 % 100, ddhhmmss % 100);
}

// Clears the remark and the rest of the header, but keeps a patient ID at 107-113: the card
// import files recordings under it, so clearing it would lose the recording's patient.
void clearRemarkAndReserved(std::span<std::uint8_t, kHeaderSize> bytes, const EcgHeader& header)
{
    const auto clear = [&](int from, int to) { std::fill(bytes.begin() + from, bytes.begin() + to, 0); };
    if (!hasPatientId(header)) {
        clear(EcgHeader::kOffsetRemark, kHeaderSize);
        return;
    }
    clear(EcgHeader::kOffsetRemark, EcgHeader::kOffsetPatientId);
    clear(EcgHeader::kOffsetPatientId + EcgHeader::kPatientIdSize, kHeaderSize);
}

// The header bytes of a raw recording brought into normalised form, from the file's length and
// last-write time.
std::array<std::uint8_t, kHeaderSize> repairedHeaderBytes(std::array<std::uint8_t, kHeaderSize> bytes,
                                                           const EcgHeader& header, std::int64_t length,
                                                           std::time_t lastWrite)
{
    // The recorder stops writing when the recording ends, so the last-write time is its end;
    // the start lies the recorded seconds before it (the trailer, if any, adds under a second).
    const std::int64_t seconds = (length - kDataStart) / kSampleBytes / header.sampleRate;
    const LocalDateTime end = localDateTime(lastWrite);
    const LocalDateTime start = localDateTime(lastWrite - static_cast<std::time_t>(seconds));

    writeLe32(bytes.data() + EcgHeader::kOffsetHeaderState, kHeaderNormalised);
    bytes[EcgHeader::kOffsetYearMonth] = static_cast<std::uint8_t>(start.year - 2000);
    bytes[EcgHeader::kOffsetYearMonth + 1] = static_cast<std::uint8_t>(start.month);
    bytes[EcgHeader::kOffsetYearMonth + 2] = static_cast<std::uint8_t>(end.year - 2000);
    bytes[EcgHeader::kOffsetYearMonth + 3] = static_cast<std::uint8_t>(end.month);
    const auto inRange = [](std::int32_t v) { return v >= kEarliestDayTime && v <= kLatestDayTime; };
    if (!inRange(header.startTime) || !inRange(header.endTime)) {
        writeLe32(bytes.data() + EcgHeader::kOffsetStartTime, dayTime(start));
        writeLe32(bytes.data() + EcgHeader::kOffsetEndTime, dayTime(end));
    }
    clearRemarkAndReserved(bytes, header);
    return bytes;
}

std::optional<std::array<std::uint8_t, kHeaderSize>> headerBytes(const PosixFile& file)
{
    std::array<std::uint8_t, kHeaderSize> bytes{};
    if (!file.readExactlyAt(0, bytes))
        return std::nullopt;
    return bytes;
}

}  // namespace

bool isValidSampleRate(int sampleRate)
{
    return sampleRate == 100 || sampleRate == 200 || sampleRate == 400;
}

std::optional<std::int64_t> recordFileLength(const std::filesystem::path& file)
{
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::Read);
    const std::int64_t length = f.length();
    if (length < 0)
        return std::nullopt;
    return length;
}

std::optional<EcgHeader> readHeader(const PosixFile& file)
{
    const auto bytes = headerBytes(file);
    if (!bytes)
        return std::nullopt;
    return EcgHeader::parse(*bytes);
}

std::optional<EcgHeader> readHeader(const std::filesystem::path& file)
{
    return readHeader(PosixFile::open(file, PosixFile::Mode::Read));
}

bool isRecordFile(std::int64_t fileLength, const EcgHeader& header)
{
    return fileLength > kHeaderSize && fileLength <= kMaxRecordFileLength &&
           isValidSampleRate(header.sampleRate);
}

std::optional<EcgHeader> recordHeader(const PosixFile& file)
{
    auto header = readHeader(file);
    if (header && !isRecordFile(file.length(), *header))
        header.reset();
    return header;
}

bool isRecordFile(const std::filesystem::path& file)
{
    return recordHeader(PosixFile::open(file, PosixFile::Mode::Read)).has_value();
}

EcgMarks readMarks(const PosixFile& file, std::int64_t fileLength)
{
    if (fileLength % kSampleBytes == 0 || !trailerFits(fileLength, 0))
        return {};
    std::uint8_t count = 0;
    if (!file.readExactlyAt(fileLength - kEmptyTrailer, {&count, 1}) || !trailerFits(fileLength, count))
        return {};
    std::vector<std::uint8_t> arrays(std::size_t{8} * count);
    if (!file.readExactlyAt(fileLength - kEmptyTrailer - std::int64_t{8} * count, arrays))
        return {};

    EcgMarks marks;
    for (std::size_t i = 0; i < count; ++i) {
        marks.markSample.push_back(readLe32(arrays.data() + 4 * i));
        marks.markClock.push_back(readLe32(arrays.data() + 4 * (count + i)));
    }
    if (count == kMarkRingSize) {
        // A full ring may have wrapped: put positions and clock times back in order.
        std::sort(marks.markSample.begin(), marks.markSample.end());
        std::sort(marks.markClock.begin(), marks.markClock.end());
    }
    return marks;
}

EcgMarks readMarks(const std::filesystem::path& file, std::int64_t fileLength)
{
    return readMarks(PosixFile::open(file, PosixFile::Mode::Read), fileLength);
}

// A count whose arrays would reach into the header cannot come from the recorder (a damaged or
// foreign file). Its marks are not read, and the trailer is taken as an empty one: the count
// byte and the four spare bytes, or every byte after the header when even those do not fit.
// That way nothing outside the file is read, no trailer byte is shown as a sample, and the
// sample count never exceeds the whole frames present.
std::int64_t trailerLength(std::int64_t fileLength, int markCount)
{
    if (fileLength % kSampleBytes == 0 || fileLength <= kDataStart)
        return 0;
    if (trailerFits(fileLength, markCount))
        return std::int64_t{8} * markCount + kEmptyTrailer;
    return std::min(kEmptyTrailer, fileLength - kDataStart);
}

std::int64_t dataBytes(std::int64_t fileLength, int markCount)
{
    if (fileLength <= kDataStart)
        return 0;
    return fileLength - kDataStart - trailerLength(fileLength, markCount);
}

std::int64_t sampleCount(std::int64_t fileLength, int markCount)
{
    return dataBytes(fileLength, markCount) / kSampleBytes;
}

std::int64_t readSamplesFromMemory(std::span<const std::int32_t> samples, std::int64_t byteOffset,
                                   std::int64_t byteCount, std::span<std::uint8_t> buffer)
{
    const std::int64_t end = kDataStart + static_cast<std::int64_t>(samples.size()) * kSampleBytes;
    if (byteOffset < kDataStart || byteOffset >= end || byteCount <= 0 || (byteOffset - kDataStart) % kSampleBytes)
        return 0;
    const std::int64_t bytes =
        std::min({byteCount, end - byteOffset, static_cast<std::int64_t>(buffer.size())}) / kSampleBytes * kSampleBytes;
    const std::int64_t first = (byteOffset - kDataStart) / kSampleBytes;
    for (std::int64_t i = 0; i < bytes / kSampleBytes; ++i)
        writeLe32(&buffer[static_cast<std::size_t>(i * kSampleBytes)], samples[static_cast<std::size_t>(first + i)]);
    return bytes;
}

std::vector<std::int32_t> decodeSamples(std::span<const std::uint8_t> bytes)
{
    std::vector<std::int32_t> samples(bytes.size() / kSampleBytes);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = readLe32(bytes.data() + i * kSampleBytes);
    return samples;
}

std::int64_t recordDurationMs(std::int64_t dataBytes, int sampleRate)
{
    if (sampleRate <= 0)
        return 0;
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(dataBytes) / sampleRate * 0.25 * 1000.0));
}

LocalDateTime recordStart(const EcgHeader& header)
{
    return fromHeaderFields(header.startYear, header.startMonth, header.startTime);
}

LocalDateTime recordEnd(const EcgHeader& header)
{
    return fromHeaderFields(header.endYear, header.endMonth, header.endTime);
}

std::string leadName(std::uint8_t leadCode)
{
    const std::size_t lead = leadCode & kLeadNumberMask;
    return lead < kLeadNames.size() ? kLeadNames[lead] : "";
}

std::string electrodeLetter(std::uint8_t leadCode)
{
    return (leadCode & kElectrodeBit) ? "e" : "t";
}

std::string leadText(const EcgHeader& header, std::string_view multiLeadText)
{
    std::string text = leadName(header.leadCode) + "-" + electrodeLetter(header.leadCode);
    if (header.leadCode & kMultiLeadBit)
        text += multiLeadText;
    return text;
}

int storedWorstRhythmLevel(const EcgHeader& header)
{
    return header.worstRhythmLevel > kMaxRhythmLevel ? 0 : header.worstRhythmLevel;
}

std::string remarkText(const EcgHeader& header)
{
    return decodeCodePage(textUpToNul(header.remarkField()), kCodePage936);
}

std::string userNameText(const EcgHeader& header)
{
    return decodeCodePage(textUpToNul(header.userName), ansiCodePage().c_str());
}

bool hasPatientId(const EcgHeader& header)
{
    return isPatientId(header.patientId);
}

std::string patientIdText(const EcgHeader& header)
{
    return hasPatientId(header) ? std::string(header.patientId.begin(), header.patientId.end()) : "";
}

std::optional<EcgHeader> repairedRecordHeader(const PosixFile& file)
{
    const auto bytes = headerBytes(file);
    auto header = recordHeader(file);
    if (!bytes || !header || header->headerState >= kHeaderNormalised)
        return header;
    return EcgHeader::parse(repairedHeaderBytes(*bytes, *header, file.length(), file.lastWriteTime()));
}

std::optional<EcgHeader> repairedRecordHeader(const std::filesystem::path& file)
{
    return repairedRecordHeader(PosixFile::open(file, PosixFile::Mode::Read));
}

bool normaliseHeader(const std::filesystem::path& file)
{
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::ReadWrite);
    const auto bytes = headerBytes(f);
    const auto header = recordHeader(f);
    if (!bytes || !header || header->headerState >= kHeaderNormalised)
        return false;
    // Only the bytes the repair changes are written: the first four (the rate) stay untouched.
    const auto repaired = repairedHeaderBytes(*bytes, *header, f.length(), f.lastWriteTime());
    constexpr int from = EcgHeader::kOffsetHeaderState;
    return f.overwriteAt(from, std::span<const std::uint8_t>(repaired).subspan(from));
}

bool writeWorstRhythmLevel(const PosixFile& file, int level)
{
    const std::uint8_t byte = static_cast<std::uint8_t>(level);
    return file.overwriteAt(EcgHeader::kOffsetWorstLevel, {&byte, 1});
}

bool writeWorstRhythmLevel(const std::filesystem::path& file, int level)
{
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::ReadWrite);
    return recordHeader(f) && writeWorstRhythmLevel(f, level);
}

std::size_t remarkCapacity(bool filePatientId)
{
    // With an ID the text and its NUL end before byte 107, so every reader, whether it stops
    // at the NUL or after 50 bytes, reads the same remark and the ID stays whole.
    const int field = filePatientId ? EcgHeader::kOffsetPatientId - EcgHeader::kOffsetRemark
                                    : EcgHeader::kRemarkFieldSize;
    return static_cast<std::size_t>(field - 1);
}

std::string encodeRemark(std::string_view utf8Remark, std::size_t maxBytes)
{
    return cutOnWholeCharacter(encodeCodePage(trimmed(utf8Remark), kCodePage936), maxBytes);
}

std::optional<std::string> storeRemark(const PosixFile& file, std::string_view utf8Remark)
{
    std::array<std::uint8_t, EcgHeader::kPatientIdSize> id{};
    if (!file.readExactlyAt(EcgHeader::kOffsetPatientId, id))
        return std::nullopt;
    const bool keepId = isPatientId(id);
    const std::size_t capacity = remarkCapacity(keepId);
    const std::string text = encodeRemark(utf8Remark, capacity);
    std::vector<std::uint8_t> field(capacity + 1, 0);  // the text, its NUL and zero fill
    std::copy(text.begin(), text.end(), field.begin());
    if (!file.overwriteAt(EcgHeader::kOffsetRemark, field))
        return std::nullopt;
    return text;
}

bool writeRemark(const std::filesystem::path& file, std::string_view utf8Remark)
{
    const PosixFile f = PosixFile::open(file, PosixFile::Mode::ReadWrite);
    return recordHeader(f) && storeRemark(f, utf8Remark).has_value();
}

}  // namespace mirvale
