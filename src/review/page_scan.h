#pragma once
// Whole-record analysis: reads a recording page by page exactly as the viewer pages it, runs the
// page analysis of each page in the paint pass's order and reports, per page, what the window
// shows for it.

#include "record/local_date_time.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

struct ScanOptions {
    int speedRow = 1;      // 0 = 12.5, 1 = 25, 2 = 50 mm/s
    int rowsPerPage = 4;   // 3 or 4
    int mainsHz = 0;       // power-line filter at 50 or 60 Hz; 0 = off
    // The channel of an EDF or WFDB file, from 0; nothing: the first that names an ECG lead.
    std::optional<int> channel = std::nullopt;
};

class DisplayModel;
// The paging the window shows: its paper speed, rows and mains filter.
ScanOptions scanOptionsOf(const DisplayModel& model);

struct PageReport {
    std::int64_t page = 0;               // from 1
    std::int64_t startSeconds = 0;       // from the record start
    std::int64_t firstSample = 0;        // the page's first sample in the record
    std::int64_t sampleCount = 0;        // samples on the page (fewer on the last one)
    LocalDateTime clock;                 // the record's start plus startSeconds
    std::int32_t heartRate = 0;
    std::int32_t rhythmClass = 0;
    int rhythmLevel = 0;
    std::string_view rhythmKey;          // the verdict's dictionary keys
    std::string_view adviceKey;
    double varRR = 0.0;
    float ratio = 0.0f;
    std::size_t clusters = 0;            // clusters of the beat work, 0 when it did not run
    std::vector<std::int64_t> beats;     // the page's final beat list, as sample indices of the record
    std::vector<std::int64_t> abnormalBeats;  // those of `beats` the trace marks as abnormal, ascending
};

// A page the analysis judged at all: level 0 is "no result", level 1 "not analysable".
inline bool pageAnalysable(const PageReport& page) { return page.rhythmLevel >= 2; }

enum class ScanStatus {
    Ok,
    CannotOpen,   // missing, unreadable, or not a regular file
    NotARecord,   // too short or too long, or a sample rate other than 100, 200 or 400; an EDF or
                  // WFDB file that cannot be taken
    NoChannel,    // an EDF or WFDB file without an ECG channel, or without the one asked for
    Cancelled,    // stopped through the stop token
};

// The recording as the scan read it.
struct ScannedRecording {
    int sampleRate = 0;
    std::int64_t samples = 0;
    std::int64_t pages = 0;              // under the options; at least one
    std::int64_t pageSamples = 0;        // of a whole page
    std::int64_t unitSamples = 0;        // the paging unit: 4 s per row, a page is 1, 2 or 4 of them
    LocalDateTime start;                 // the header's start time, repaired as the viewer shows it
    std::vector<std::int32_t> markSample;
    std::vector<std::int32_t> markClock; // hhmmss as the recorder's clock showed it
    std::string channelNote;             // an EDF or WFDB file's channel and its rates
};

struct ScanOutcome {
    ScanStatus status = ScanStatus::Ok;
    std::string message;     // for the user when status is not Ok
    std::int64_t pages = 0;
    ScannedRecording recording;
};

// What a scan calls back besides the pages; every member may be left empty.
struct ScanHooks {
    // Once the file is open, before any page: what the scan is about to read.
    std::function<void(const ScannedRecording&)> opened;
    // Every page's samples as read and filtered, in order, on the calling thread after the page's
    // report.
    std::function<void(std::int64_t firstSample, std::span<const std::int32_t> samples)> filtered;
    // After each page: pages done and the number there are, on the calling thread.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // Ends the scan at its next page (status Cancelled); pages waiting for a worker are dropped.
    std::stop_token stop;
};

// Calls onPage once per page, in order, on the calling thread, which reads and filters the pages;
// worker threads (one fewer than there are cores) detect and analyse them, and the calling thread
// helps while it waits for them. Never writes to the file. An EDF-family file or a WFDB
// header (.edf, .bdf, .hea) is read into memory, `options.channel` or its first ECG channel, and
// analysed exactly as a .ECG of the same samples would be.
ScanOutcome scanRecord(const std::filesystem::path& file, const ScanOptions& options,
                       const std::function<void(const PageReport&)>& onPage, const ScanHooks& hooks = {});

// A stretch of the recording: its first sample and its length in samples.
struct SampleWindow {
    std::int64_t first = 0;
    std::int64_t count = 0;
};

struct WindowSamples {
    ScanStatus status = ScanStatus::Ok;
    std::string message;                              // for the user when status is not Ok
    int sampleRate = 0;
    std::vector<std::int64_t> first;                  // each window's first sample, cut at the start
    std::vector<std::vector<std::int32_t>> samples;   // each window's samples, cut at the ends
};

// The samples of each window as the window shows them: read and filtered page by page from the
// start under the paging of `options` (the filter carries its state from page to page), up to
// the page of the last window's end. Never writes to the file.
WindowSamples readFilteredWindows(const std::filesystem::path& file, const ScanOptions& options,
                                  std::span<const SampleWindow> windows);

// The paging options of the command-line tools: --speed 12.5|25|50, --rows 3|4, --pli 50|60.
bool isPagingOption(std::string_view name);
// Applies one of them; an error text when the value is not one of the allowed ones.
std::optional<std::string> applyPagingOption(std::string_view name, std::string_view value, ScanOptions& options);

std::string csvHeader();   // "page,start,hr,class,level,var_rr,ratio,clusters,beats"
std::string csvLine(const PageReport& report);

}  // namespace mirvale
