#pragma once
// The .ECG record file: a 128-byte header, 32-bit little-endian samples, and an optional trailer
// with the wearer's event marks. Readers of any record file, the values derived from it, and the
// three writers that change an existing file in place (header normalisation, worst rhythm level,
// remark). None of them throws; failures are return values.

#include "record/ecg_header.h"
#include "record/local_date_time.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

inline constexpr std::int64_t kDataStart = kHeaderSize;  // byte offset of sample 0
inline constexpr std::int64_t kMaxRecordFileLength = (std::int64_t{1} << 31) - 1;
inline constexpr int kSampleBytes = 4;
inline constexpr int kMarkRingSize = 16;  // the recorder keeps its last 16 marks in a ring
inline constexpr int kMaxRhythmLevel = 4;
inline constexpr std::uint8_t kHeaderNormalised = 2;

struct EcgMarks {
    std::vector<std::int32_t> markSample;  // sample index of each mark, from sample 0
    std::vector<std::int32_t> markClock;   // clock time of each mark as hhmmss
};

bool isValidSampleRate(int sampleRate);  // 100, 200 or 400

// Length of a regular file in bytes; nothing for a missing file, a folder, a device or a pipe.
std::optional<std::int64_t> recordFileLength(const std::filesystem::path& file);

// The 128 header bytes; nothing when the file is unreadable, not regular or shorter than that.
std::optional<EcgHeader> readHeader(const std::filesystem::path& file);

// Longer than the header, shorter than 2^31 bytes, and a rate of 100, 200 or 400.
bool isRecordFile(std::int64_t fileLength, const EcgHeader& header);
bool isRecordFile(const std::filesystem::path& file);

// The marks of the trailer, in file order (both lists sorted ascending when the ring of 16 is
// full); empty when the length is a multiple of 4 or the trailer cannot be read.
EcgMarks readMarks(const std::filesystem::path& file, std::int64_t fileLength);

// Trailer length, data bytes D and sample count N for a file length and mark count n.
std::int64_t trailerLength(std::int64_t fileLength, int markCount);
std::int64_t dataBytes(std::int64_t fileLength, int markCount);
std::int64_t sampleCount(std::int64_t fileLength, int markCount);

// Sample data held in memory read as a record file's: up to `byteCount` bytes at `byteOffset`
// (kDataStart plus a multiple of 4) as 32-bit little-endian values, never past the samples or
// the buffer. Returns the bytes given.
std::int64_t readSamplesFromMemory(std::span<const std::int32_t> samples, std::int64_t byteOffset,
                                   std::int64_t byteCount, std::span<std::uint8_t> buffer);

// The sample values held by sample-data bytes; a partial frame at the end is left out.
std::vector<std::int32_t> decodeSamples(std::span<const std::uint8_t> bytes);

// D / rate x 0.25 x 1000 in floating point, truncated; 0 for a rate that is not positive.
std::int64_t recordDurationMs(std::int64_t dataBytes, int sampleRate);

// The local start and end of the recording from the header's year, month and DDhhmmss fields.
LocalDateTime recordStart(const EcgHeader& header);
LocalDateTime recordEnd(const EcgHeader& header);

// "I", "II", "III", "V1", "V3", "V5" or empty; "e" or "t".
std::string leadName(std::uint8_t leadCode);
std::string electrodeLetter(std::uint8_t leadCode);
// Lead name, "-", electrode letter, then `multiLeadText` when the multi-lead bit is set ("II-e").
std::string leadText(const EcgHeader& header, std::string_view multiLeadText);

// Byte 57 as readers take it: 0-4, anything higher reads as 0.
int storedWorstRhythmLevel(const EcgHeader& header);
// The remark (code page 936) and the user name (ANSI code page) as UTF-8, up to the first NUL.
std::string remarkText(const EcgHeader& header);
std::string userNameText(const EcgHeader& header);
// Bytes 107-113 hold seven ASCII letters or digits.
bool hasPatientId(const EcgHeader& header);
// The patient ID, or empty when bytes 107-113 do not hold one.
std::string patientIdText(const EcgHeader& header);

// The header of a record file as the repair would leave it, computed without writing anything
// (a file on a recorder card is shown repaired but never changed); nothing when the file is no
// record file.
std::optional<EcgHeader> repairedRecordHeader(const std::filesystem::path& file);

// Writers of an existing record file. Each opens it read-write without truncating it, writes
// only its own bytes, never grows the file, never writes through a symbolic link, and leaves
// read-only files alone. True when written.

// Brings a header written by the recorder into normalised form (state 2, start and end dates
// from the file's last-write time). A header already normalised is not touched.
bool normaliseHeader(const std::filesystem::path& file);
// One byte at 57.
bool writeWorstRhythmLevel(const std::filesystem::path& file, int level);
// The remark field at 58, trimmed and encoded as writeRemark's reader sees it.
bool writeRemark(const std::filesystem::path& file, std::string_view utf8Remark);

// The most text bytes a stored remark keeps: 49, or 48 when the file holds a patient ID.
std::size_t remarkCapacity(bool filePatientId);
// A remark as stored: white space trimmed from both ends, encoded to code page 936, and cut to
// at most `maxBytes` on a whole character.
std::string encodeRemark(std::string_view utf8Remark, std::size_t maxBytes);

}  // namespace mirvale
