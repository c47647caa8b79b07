#pragma once
// Whole-record analysis: reads a recording page by page exactly as the viewer pages it, runs the
// page analysis of each page in the paint pass's order and reports one line per page.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

struct ScanOptions {
    int speedRow = 1;      // 0 = 12.5, 1 = 25, 2 = 50 mm/s
    int rowsPerPage = 4;   // 3 or 4
    int mainsHz = 0;       // power-line filter at 50 or 60 Hz; 0 = off
};

struct PageReport {
    std::int64_t page = 0;               // from 1
    std::int64_t startSeconds = 0;       // from the record start
    std::int32_t heartRate = 0;
    std::int32_t rhythmClass = 0;
    int rhythmLevel = 0;
    std::string_view rhythmKey;          // dictionary key of the rhythm text the page shows
    double varRR = 0.0;
    float ratio = 0.0f;
    std::size_t clusters = 0;            // clusters of the beat work, 0 when it did not run
    std::vector<std::int64_t> beats;     // the page's final beat list, as sample indices of the record
};

enum class ScanStatus {
    Ok,
    CannotOpen,   // missing, unreadable, or not a regular file
    NotARecord,   // too short or too long, or a sample rate other than 100, 200 or 400
};

struct ScanOutcome {
    ScanStatus status = ScanStatus::Ok;
    std::string message;     // for the user when status is not Ok
    std::int64_t pages = 0;
};

// Calls onPage once per page, in order. Never writes to the file.
ScanOutcome scanRecord(const std::filesystem::path& file, const ScanOptions& options,
                       const std::function<void(const PageReport&)>& onPage);

std::string csvHeader();   // "page,start,hr,class,level,var_rr,ratio,clusters,beats"
std::string csvLine(const PageReport& report);

}  // namespace mirvale
