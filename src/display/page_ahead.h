#pragma once
// The pages on either side of the one on screen, read and analysed ahead of time on a worker, so
// that a page turn only paints. A job carries copies of everything its page depends on: the read
// (cursor, geometry, the power-line filter with its state) and the analysis state the page's first
// paint pass would start from, which the window carries from page to page. What comes back is
// taken only while all of that is still as it was; otherwise the window computes the page itself.

#include "analysis/analysis_result.h"
#include "display/display_page.h"
#include "display/paint_analysis.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvale {

// The analysis state a first paint pass reads and writes: the page analysis, the window's RR
// list and what the beat work keeps from pass to pass.
struct PaintAnalysisState {
    AnalysisResult analysis;
    RrList rrList{};
    PaintAnalysis clustering;
};

// Every field alike, floating values bit for bit.
bool sameAnalysisState(const AnalysisResult& a, const AnalysisResult& b);
bool samePaintAnalysisState(const PaintAnalysisState& a, const AnalysisResult& analysis, const RrList& rrList,
                            const PaintAnalysis& clustering);

struct PageAheadJob {
    std::uint64_t serial = 0;       // the model's: which round of jobs it belongs to
    PageReadAheadInput page;
    int sampleRate = 0;
    PaintAnalysisState before;      // as the page's first pass finds it (analysis pending)
};

struct PageAhead {
    std::uint64_t serial = 0;
    int sampleRate = 0;
    PageReadAhead page;
    PaintAnalysisState before;
    PaintAnalysisState after;       // after the page's first pass
};

// Reads the job's page and runs its first paint pass's analysis; safe on any thread.
PageAhead computePageAhead(PageAheadJob job);

// One worker thread that computes page jobs in turn and hands each result to `done`, on the
// worker's thread. New jobs replace those not started yet; destroying the worker waits for the
// one job it may be computing, no longer.
class PageAheadWorker {
public:
    explicit PageAheadWorker(std::function<void(PageAhead)> done);
    ~PageAheadWorker();
    PageAheadWorker(const PageAheadWorker&) = delete;
    PageAheadWorker& operator=(const PageAheadWorker&) = delete;

    void submit(std::vector<PageAheadJob> jobs);

private:
    void run(std::stop_token stop);

    std::function<void(PageAhead)> done_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<PageAheadJob> queue_;
    std::jthread thread_;  // last: started once the rest is ready, stopped first
};

}  // namespace mirvale
