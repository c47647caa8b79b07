#pragma once
// Small record files built byte by byte for the record-layer tests.

#include "record/ecg_header.h"
#include "record/record_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale::test {

// A header as the recorder writes it: state 0, times out of range, no ID.
EcgHeader rawHeader(std::uint16_t sampleRate = 200);
// A header that has been normalised: state 2, start 2013-05-06 10:08:00, end 10:20:30.
EcgHeader normalisedHeader(std::uint16_t sampleRate = 200);
void setPatientId(EcgHeader& header, std::string_view id);
// A raw header as the recorder writes it on its card: start 2014-`month` at `ddhhmmss`, end
// 1000 later, ID A1B2C3D, no user name.
EcgHeader cardHeader(int month, std::int32_t ddhhmmss);

// The value of sample `index` in the fixtures: distinct, negative and positive.
std::int32_t sampleValue(std::int64_t index);

// Header, `samples` frames of sampleValue(i), and, when `withTrailer`, the trailer of `marks`
// with four spare bytes 0xA5.
std::vector<std::uint8_t> recordBytes(const EcgHeader& header, std::int64_t samples,
                                      const EcgMarks& marks = {}, bool withTrailer = false);
// The same as recordBytes with a trailer whose count byte says `count` (whatever the arrays).
std::vector<std::uint8_t> recordBytesWithCount(const EcgHeader& header, std::int64_t samples,
                                               std::uint8_t count);

// Two different recordings under one archive name, as a recorder whose clock was reset writes
// them: raw headers with the same ID (A1B2C3D), start (2014-03-05 10:15:30) and length, other
// samples and other marks.
std::array<std::vector<std::uint8_t>, 2> sameStartRecordings();

// A file of `length` bytes (sparse beyond the header) starting with `header`.
void writeSparseFile(const std::filesystem::path& file, const EcgHeader& header, std::int64_t length);

// Sets the last-write time of a file to a local date and time of the current time zone.
void setLastWriteTime(const std::filesystem::path& file, int year, int month, int day, int hour,
                      int minute, int second);
std::int64_t lastWriteSeconds(const std::filesystem::path& file);

// Sets TZ for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadValue_ = false;
    std::string previous_;
};

// Thirty different Chinese characters (60 bytes in code page 936), as UTF-8.
std::string thirtyChineseCharacters();
// The first `count` characters of a UTF-8 text made of 3-byte characters only.
std::string firstChineseCharacters(const std::string& text, std::size_t count);

}  // namespace mirvale::test
