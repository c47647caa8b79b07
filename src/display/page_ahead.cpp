/*
 * Decides whether a page analysed ahead still matches the window's state, and computes such pages
 * on one background thread. The comparisons cover every field, with floating values compared by
 * bit pattern. computePageAhead reads the page, keeps the starting state in `before` and runs the
 * paint pass on a copy in `after`. PageAheadWorker keeps a queue guarded by mutex_: submit
 * replaces jobs not yet started and wakes the thread, and run takes jobs one at a time and calls
 * done_ on the worker thread outside the lock.
 */
#include "display/page_ahead.h"

#include <bit>
#include <cstring>

namespace mirvale {

namespace {

// Comparing bits makes a NaN match itself and makes 0.0 and -0.0 differ. With ==, a state holding
// a NaN would never match.
bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameBandPass(const QrsBandPass& a, const QrsBandPass& b)
{
    // The filter history (x1..x4, y1..y4, input, output) is compared too, since the same input
    // with different history gives different output.
    return sameBits(a.sampleRate, b.sampleRate) && a.scale == b.scale && a.b0 == b.b0 && a.a1 == b.a1 &&
           a.a2 == b.a2 && a.a3 == b.a3 && a.a4 == b.a4 && a.x1 == b.x1 && a.x2 == b.x2 && a.x3 == b.x3 &&
           a.x4 == b.x4 && a.y1 == b.y1 && a.y2 == b.y2 && a.y3 == b.y3 && a.y4 == b.y4 && a.input == b.input &&
           a.output == b.output;
}

bool sameClustering(const PaintAnalysis& a, const PaintAnalysis& b)
{
    // The thresholds match when both are absent, or when both are present with identical bits.
    const bool sameThreshold = a.clusterThreshold.has_value() == b.clusterThreshold.has_value() &&
                               (!a.clusterThreshold || sameBits(*a.clusterThreshold, *b.clusterThreshold));
    return a.manyClusters == b.manyClusters && sameThreshold && a.shownClusters == b.shownClusters;
}

}  // namespace

bool sameAnalysisState(const AnalysisResult& a, const AnalysisResult& b)
{
    // A field added to the state belongs in this comparison too: a state that differs in it must
    // not take a page analysed ahead from the other.
    static_assert(sizeof(AnalysisResult) == 784, "compare the new field of AnalysisResult here");
    return sameBits(a.sampleRate, b.sampleRate) && sameBandPass(a.bandPass, b.bandPass) &&
           a.energyWindow == b.energyWindow && a.windowLength == b.windowLength && a.energyLag == b.energyLag &&
           a.energy == b.energy && a.envelope == b.envelope && a.rateInt == b.rateInt &&
           a.decayFactor == b.decayFactor && a.refractory == b.refractory && a.peak == b.peak &&
           a.state == b.state && a.beats == b.beats && a.beatCount == b.beatCount && a.medianRR == b.medianRR &&
           a.heartRate == b.heartRate && a.longPause == b.longPause && a.clusters == b.clusters &&
           a.clusteredBeats == b.clusteredBeats && a.dominantTemplate == b.dominantTemplate &&
           sameBits(a.qrsAmplitude, b.qrsAmplitude) && sameBits(a.ratio, b.ratio) && a.bestShift == b.bestShift &&
           a.analysisPending == b.analysisPending && a.rhythmClass == b.rhythmClass && sameBits(a.varRR, b.varRR) &&
           a.variabilityGrade == b.variabilityGrade && a.abnormalBeats == b.abnormalBeats &&
           a.abnormalCount == b.abnormalCount && a.prematureFound == b.prematureFound;
}

bool samePaintAnalysisState(const PaintAnalysisState& a, const AnalysisResult& analysis, const RrList& rrList,
                            const PaintAnalysis& clustering)
{
    return a.rrList == rrList && sameClustering(a.clustering, clustering) && sameAnalysisState(a.analysis, analysis);
}

PageAhead computePageAhead(PageAheadJob job)
{
    PageAhead ahead;
    ahead.serial = job.serial;
    ahead.sampleRate = job.sampleRate;
    ahead.page = readPageAhead(std::move(job.page));
    // The copy into `after` must come before `before` is moved out of the job; in the other order,
    // `after` would copy a moved-from state.
    ahead.after = job.before;
    ahead.before = std::move(job.before);
    PaintAnalysisState& s = ahead.after;
    // Only `after` is analysed; `before` stays as the state the window later compares against its
    // own.
    analysePaintPass(s.analysis, s.rrList, ahead.page.samples, job.sampleRate, s.clustering);
    return ahead;
}

// thread_ is declared last, so it is constructed last and run only starts once done_, the mutex
// and the queue exist.
PageAheadWorker::PageAheadWorker(std::function<void(PageAhead)> done)
    : done_(std::move(done)), thread_([this](std::stop_token stop) { run(stop); })
{
}

PageAheadWorker::~PageAheadWorker()
{
    thread_.request_stop();  // wakes the wait below; a job being computed ends first
}

void PageAheadWorker::submit(std::vector<PageAheadJob> jobs)
{
    {
        const std::lock_guard lock(mutex_);
        // Jobs not yet started are dropped; a job being computed is not affected.
        queue_.clear();
        for (PageAheadJob& job : jobs)
            queue_.push_back(std::move(job));
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    wake_.notify_one();
}

void PageAheadWorker::run(std::stop_token stop)
{
    for (;;) {
        PageAheadJob job;
        {
            std::unique_lock lock(mutex_);
            // This returns false only when a stop is requested and the queue is empty. If jobs
            // remain, one is taken, and the check after computing discards its result.
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }))
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Computed without the lock, so submit does not wait for a page analysis.
        PageAhead ahead = computePageAhead(std::move(job));
        // Once a stop is requested the result is dropped, so done_ is never called while the
        // worker is being destroyed.
        if (stop.stop_requested())
            return;
        done_(std::move(ahead));
    }
}

}  // namespace mirvale
