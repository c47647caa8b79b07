#pragma once
// A whole recording reviewed: every page as the window shows it under the given paging, the
// edge-free beat list, the heart-rate trend, the summary and the events. One pass over the file;
// memory stays flat apart from these results.

#include "review/page_scan.h"
#include "review/record_summary.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace mirvale {

struct RecordReview {
    ScanOptions options;
    ScannedRecording recording;
    std::vector<PageReport> pages;
    std::vector<RecordBeat> beats;       // edge-free, ascending
    std::vector<TrendPoint> trend;
    RecordSummary summary;
    std::vector<ReviewEvent> events;
};

struct ReviewOutcome {
    ScanStatus status = ScanStatus::Ok;
    std::string message;                 // for the user when status is not Ok
    RecordReview review;                 // complete only when status is Ok
};

// `progress` is called after each page with the pages done and their number, on the calling
// thread; `stop` ends the review at its next page (status Cancelled).
ReviewOutcome reviewRecord(const std::filesystem::path& file, const ScanOptions& options,
                           const std::function<void(std::int64_t done, std::int64_t total)>& progress = {},
                           std::stop_token stop = {});

// A review on a worker thread of its own. Both callbacks run on that thread: `progress` after
// each page, `done` once at the end (also after a cancel, with status Cancelled). Destroying the
// job cancels it and waits for the worker, which stops within a page.
class ReviewJob {
public:
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    using Done = std::function<void(ReviewOutcome)>;

    ReviewJob(std::filesystem::path file, ScanOptions options, Progress progress, Done done);
    ~ReviewJob();
    ReviewJob(const ReviewJob&) = delete;
    ReviewJob& operator=(const ReviewJob&) = delete;

    void cancel() { worker_.request_stop(); }

private:
    std::jthread worker_;
};

}  // namespace mirvale
