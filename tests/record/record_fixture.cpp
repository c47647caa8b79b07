/*
 * Builds ECG record files byte by byte for the record-layer tests. Each header comes from
 * rawHeader, with other fields overwritten. recordBytes appends the serialized header, then one
 * four-byte value per sample from sampleValue, then optionally a trailer: the mark arrays, a count
 * byte and four 0xA5 bytes. The remaining helpers write sparse files, set or read modification
 * times, and switch TZ for the lifetime of a ScopedTimeZone.
 */
#include "record_fixture.h"

#include "record/local_date_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace mirvale::test {

namespace {
// Every sample and mark takes exactly the four bytes that writeLe32 fills.
void appendLe32(std::vector<std::uint8_t>& out, std::int32_t value)
{
    std::uint8_t bytes[4];
    writeLe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}
}  // namespace

EcgHeader rawHeader(std::uint16_t sampleRate)
{
    EcgHeader h;
    h.sampleRate = sampleRate;
    h.headerState = 0;
    h.lowCutoff = 5;
    h.highCutoff = 4000;
    h.leadCode = 0x11;
    return h;
}

EcgHeader normalisedHeader(std::uint16_t sampleRate)
{
    EcgHeader h = rawHeader(sampleRate);
    h.headerState = 2;
    h.startYear = h.endYear = 13;
    h.startMonth = h.endMonth = 5;
    h.startTime = 6100800;
    h.endTime = 6102030;
    return h;
}

void setPatientId(EcgHeader& header, std::string_view id)
{
    // Copies the id byte by byte and zero-fills the rest of the fixed-size field; ids longer than
    // the field are cut at its size.
    for (std::size_t i = 0; i < header.patientId.size(); ++i)
        header.patientId[i] = i < id.size() ? static_cast<std::uint8_t>(id[i]) : 0;
}

EcgHeader cardHeader(int month, std::int32_t ddhhmmss)
{
    EcgHeader h = rawHeader(200);
    h.startYear = 14;
    h.startMonth = static_cast<std::uint8_t>(month);
    h.startTime = ddhhmmss;
    h.endYear = 14;
    h.endMonth = static_cast<std::uint8_t>(month);
    // The end is the start value plus 1000 in the same packed field, with the same year and month.
    h.endTime = ddhhmmss + 1000;
    setPatientId(h, "A1B2C3D");
    return h;
}

std::int32_t sampleValue(std::int64_t index)
{
    // Index 0 gives -5000 and index 135 gives -5; index 136 gives 32, so the fixtures hold both
    // signs and no two indexes share a value.
    return static_cast<std::int32_t>(index * 37 - 5000);
}

std::vector<std::uint8_t> recordBytes(const EcgHeader& header, std::int64_t samples,
                                      const EcgMarks& marks, bool withTrailer)
{
    const auto head = header.serialize();
    std::vector<std::uint8_t> out(head.begin(), head.end());
    for (std::int64_t i = 0; i < samples; ++i)
        appendLe32(out, sampleValue(i));
    if (!withTrailer)
        return out;
    for (std::int32_t v : marks.markSample)
        appendLe32(out, v);
    for (std::int32_t v : marks.markClock)
        appendLe32(out, v);
    // The count is taken from markSample alone; it is cast to one byte, so 256 marks would read as
    // 0.
    out.push_back(static_cast<std::uint8_t>(marks.markSample.size()));
    // Because the trailer ends with these four bytes, the count byte is always the fifth byte from
    // the end.
    out.insert(out.end(), 4, 0xA5);
    return out;
}

std::vector<std::uint8_t> recordBytesWithCount(const EcgHeader& header, std::int64_t samples,
                                               std::uint8_t count)
{
    auto out = recordBytes(header, samples, {}, true);
    // With empty marks the trailer is only the count byte and the spare bytes, so the overwritten
    // byte sits right after the last sample.
    out[out.size() - 5] = count;
    return out;
}

std::array<std::vector<std::uint8_t>, 2> sameStartRecordings()
{
    EcgHeader h = rawHeader(200);
    h.startYear = h.endYear = 14;
    h.startMonth = h.endMonth = 3;
    h.startTime = 5101530;
    h.endTime = 5101730;
    setPatientId(h, "A1B2C3D");
    constexpr std::int64_t kSamples = 3000;
    std::array<std::vector<std::uint8_t>, 2> pair = {
        recordBytes(h, kSamples, {{100}, {101540}}, true),
        recordBytes(h, kSamples, {{2900}, {101728}}, true),
    };
    // Flips only the sample bytes of the second recording, so its header stays identical to the
    // first while its samples differ.
    for (std::int64_t at = kHeaderSize; at < kHeaderSize + kSamples * kSampleBytes; ++at)
        pair[1][static_cast<std::size_t>(at)] ^= 0x5A;
    return pair;
}

void writeSparseFile(const std::filesystem::path& file, const EcgHeader& header, std::int64_t length)
{
    const auto head = header.serialize();
    // O_TRUNC drops any old content; ftruncate then extends the file without writing, so
    // everything past the header is a hole that reads as zeros.
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + file.string());
    // The descriptor is closed before any throw, whichever step failed.
    const bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(length)) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot size " + file.string());
}

void setLastWriteTime(const std::filesystem::path& file, int year, int month, int day, int hour,
                      int minute, int second)
{
    const std::time_t moment = makeLocalDateTime(year, month, day, hour, minute, second).time;
    // Access and modification times both get the same whole second.
    const timespec times[2] = {{moment, 0}, {moment, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + file.string());
}

std::int64_t lastWriteSeconds(const std::filesystem::path& file)
{
    // The stat result is not checked; if it fails, the zero-initialised struct makes the function
    // return 0.
    struct stat st{};
    ::stat(file.c_str(), &st);
    return st.st_mtim.tv_sec;
}

ScopedTimeZone::ScopedTimeZone(const char* tz)
{
    // Records whether TZ was set, separately from its value, so the destructor can tell unset
    // apart from set to an empty string.
    if (const char* old = std::getenv("TZ")) {
        hadValue_ = true;
        previous_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    if (hadValue_)
        ::setenv("TZ", previous_.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::string thirtyChineseCharacters()
{
    return "心电图记录仪患者姓名备注信息检查结果正常异常房颤早搏医生建议";
}

std::string firstChineseCharacters(const std::string& text, std::size_t count)
{
    // Cuts at 3 × count bytes, for example 2 characters give 6 bytes; a count past the end returns
    // the whole text.
    return text.substr(0, 3 * count);
}

}  // namespace mirvale::test
