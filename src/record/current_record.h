#pragma once
// The process-wide path of the current record: set by every road that opens a record (command
// line, file trees, transfer links), read by the reports and the recording transfer, possibly
// from other threads. Empty when no record is current.

#include <filesystem>

namespace mirvale {

void setCurrentRecordPath(std::filesystem::path path);
std::filesystem::path currentRecordPath();

}  // namespace mirvale
