#pragma once
// The record-file readers and writers over a file that is already open; the path-based
// functions of record_file.h and the open record share them.

#include "record/posix_file.h"
#include "record/record_file.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirvale {

std::optional<EcgHeader> readHeader(const PosixFile& file);
// The header of an open file, when the file is a record file.
std::optional<EcgHeader> recordHeader(const PosixFile& file);
// The record header of an open file, repaired in memory when the recorder wrote it raw.
std::optional<EcgHeader> repairedRecordHeader(const PosixFile& file);
EcgMarks readMarks(const PosixFile& file, std::int64_t fileLength);
bool writeWorstRhythmLevel(const PosixFile& file, int level);
// Writes the remark field; returns the code page 936 text now stored, nothing on failure.
std::optional<std::string> storeRemark(const PosixFile& file, std::string_view utf8Remark);

}  // namespace mirvale
