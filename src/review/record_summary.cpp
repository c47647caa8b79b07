/*
 * Turns the per-page reports and the edge-free beat list into record-wide results.
 * flagAbnormalBeats marks the beats that pages flagged as abnormal, and AnalysablePages answers
 * whether a sample lies on a judged page. Those two feed heartRateTrend, which averages the judged
 * intervals per paging unit; summariseRecord then pools pages, trend, marks and time-domain HRV.
 * findEvents needs the summary's marks, so the calls must run in that order, as reviewRecord does.
 */
#include "review/record_summary.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace mirvale {

// `beats` must be ascending for the binary search. Each marked sample goes to its nearest beat,
// and a tie goes to the later one: with beats 100 and 200, a mark at 150 picks 200. The beat is
// flagged only when it lies closer than `sameBeat`; a mark repeated on two pages just flags the
// same beat again.
std::vector<RecordBeat> flagAbnormalBeats(std::span<const std::int64_t> beats, std::span<const PageReport> pages,
                                          std::int64_t sameBeat)
{
    std::vector<RecordBeat> flagged;
    flagged.reserve(beats.size());
    for (const std::int64_t b : beats)
        flagged.push_back({b, false});
    for (const PageReport& page : pages) {
        for (const std::int64_t marked : page.abnormalBeats) {
            // The nearest beat of the list, if it is the same beat.
            const auto after = std::lower_bound(flagged.begin(), flagged.end(), marked,
                                                [](const RecordBeat& b, std::int64_t s) { return b.sample < s; });
            auto nearest = flagged.end();
            if (after != flagged.end())
                nearest = after;
            if (after != flagged.begin() &&
                (nearest == flagged.end() || marked - std::prev(after)->sample < nearest->sample - marked))
                nearest = std::prev(after);
            if (nearest != flagged.end() && std::abs(nearest->sample - marked) < sameBeat)
                nearest->abnormal = true;
        }
    }
    return flagged;
}

// pageSamples_ is kept at least 1, so contains() never divides by zero. Index i of analysable_
// stands for page i + 1, so `pages` must come in page order from the first.
AnalysablePages::AnalysablePages(std::span<const PageReport> pages, std::int64_t pageSamples)
    : pageSamples_(std::max<std::int64_t>(pageSamples, 1))
{
    for (const PageReport& page : pages)
        analysable_.push_back(pageAnalysable(page));
}

bool AnalysablePages::contains(std::int64_t sample) const
{
    // Division truncates toward zero, so a sample of -5 would map to page index 0; the `sample >=
    // 0` test keeps negative samples out.
    const std::int64_t page = sample / pageSamples_;
    return sample >= 0 && page < static_cast<std::int64_t>(analysable_.size()) &&
           analysable_[static_cast<std::size_t>(page)];
}

namespace {

// Every interval between consecutive beats whose two beats both lie on judged pages.
template <typename Use>
void forEachJudgedInterval(std::span<const RecordBeat> beats, const AnalysablePages& analysable, Use use)
{
    // With fewer than two beats, no interval is used.
    for (std::size_t i = 1; i < beats.size(); ++i) {
        if (analysable.contains(beats[i - 1].sample) && analysable.contains(beats[i].sample))
            use(beats[i - 1], beats[i]);
    }
}

LocalDateTime clockAt(const ScannedRecording& recording, std::int64_t sample)
{
    // The clock is whole seconds: the sample divided by the rate, truncated. A zero rate yields
    // the start itself.
    return addSeconds(recording.start, recording.sampleRate > 0 ? sample / recording.sampleRate : 0);
}

}  // namespace

std::vector<TrendPoint> heartRateTrend(std::span<const RecordBeat> beats, const ScannedRecording& recording,
                                       const AnalysablePages& analysable)
{
    std::vector<TrendPoint> trend;
    if (recording.unitSamples <= 0 || recording.sampleRate <= 0)
        return trend;
    const double rate = recording.sampleRate;
    forEachJudgedInterval(beats, analysable, [&](const RecordBeat& from, const RecordBeat& to) {
        // An interval counts toward the unit of its later beat. With unitSamples 800 (4 s at 200
        // Hz), a beat at sample 1750 belongs to the unit starting at 1600. Since the beats ascend,
        // each unit gets one point, and points come in order of firstSample.
        const std::int64_t first = to.sample / recording.unitSamples * recording.unitSamples;
        if (trend.empty() || trend.back().firstSample != first) {
            TrendPoint point;
            point.firstSample = first;
            point.page = recording.pageSamples > 0 ? first / recording.pageSamples + 1 : 0;
            point.clock = clockAt(recording, first);
            trend.push_back(point);
        }
        ++trend.back().intervals;
        trend.back().intervalSeconds += static_cast<double>(to.sample - from.sample) / rate;
    });
    // The rate is pooled over the unit's intervals: 4 intervals totalling 3.2 s give 60 × 4 / 3.2
    // = 75 per minute.
    for (TrendPoint& point : trend)
        point.heartRate = 60.0 * static_cast<double>(point.intervals) / point.intervalSeconds;
    return trend;
}

// Each run is a stretch of back-to-back intervals in milliseconds, where both beats are normal and
// on judged pages. Any other interval ends the run, so successive differences never bridge a gap.
// At 200 Hz, 160 samples become 800 ms.
std::vector<std::vector<double>> normalIntervalRuns(std::span<const RecordBeat> beats, int sampleRate,
                                                    const AnalysablePages& analysable)
{
    std::vector<std::vector<double>> runs;
    if (sampleRate <= 0)
        return runs;
    bool adjacent = false;  // the interval before this one was used too
    for (std::size_t i = 1; i < beats.size(); ++i) {
        const RecordBeat& from = beats[i - 1];
        const RecordBeat& to = beats[i];
        const bool normal = !from.abnormal && !to.abnormal && analysable.contains(from.sample) &&
                            analysable.contains(to.sample);
        if (!normal) {
            adjacent = false;
            continue;
        }
        if (!adjacent)
            runs.emplace_back();
        runs.back().push_back(1000.0 * static_cast<double>(to.sample - from.sample) / sampleRate);
        adjacent = true;
    }
    return runs;
}

std::optional<TimeDomainHrv> timeDomainHrv(const std::vector<std::vector<double>>& runs)
{
    TimeDomainHrv hrv;
    double sum = 0.0;
    double squaredDifferences = 0.0;
    std::int64_t differences = 0;
    // Differences are taken only inside a run, so the first interval of each run adds to the sum
    // and count but not to the differences.
    for (const auto& run : runs) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            sum += run[i];
            ++hrv.intervals;
            if (i == 0)
                continue;
            const double d = run[i] - run[i - 1];
            squaredDifferences += d * d;
            ++differences;
            if (std::abs(d) > 50.0)
                ++hrv.nn50;
        }
    }
    // With no intervals at all there is no mean, so there is no result.
    if (hrv.intervals == 0)
        return std::nullopt;
    hrv.totalSeconds = sum / 1000.0;
    hrv.meanNN = sum / static_cast<double>(hrv.intervals);
    double squares = 0.0;
    for (const auto& run : runs)
        for (const double nn : run)
            squares += (nn - hrv.meanNN) * (nn - hrv.meanNN);
    // SDNN divides by n − 1 over all intervals of all runs; a single interval gives 0.
    hrv.sdnn = hrv.intervals > 1 ? std::sqrt(squares / static_cast<double>(hrv.intervals - 1)) : 0.0;
    hrv.rmssd = differences > 0 ? std::sqrt(squaredDifferences / static_cast<double>(differences)) : 0.0;
    // pNN50 is taken over the number of intervals, not over the number of differences.
    hrv.pnn50 = 100.0 * static_cast<double>(hrv.nn50) / static_cast<double>(hrv.intervals);
    return hrv;
}

RecordSummary summariseRecord(std::span<const PageReport> pages, std::span<const RecordBeat> beats,
                              std::span<const TrendPoint> trend, const ScannedRecording& recording,
                              const AnalysablePages& analysable)
{
    RecordSummary s;
    // A missing rate falls back to 1 so the divisions below stay finite.
    const double rate = recording.sampleRate > 0 ? recording.sampleRate : 1.0;
    s.recordedSeconds = static_cast<double>(recording.samples) / rate;
    s.pages = static_cast<std::int64_t>(pages.size());

    // Keyed by class, so s.classes comes out in ascending class order. A class's first page and
    // clock come from the earliest page that has it.
    std::map<int, ClassTally> classes;
    for (const PageReport& page : pages) {
        const double seconds = static_cast<double>(page.sampleCount) / rate;
        if (pageAnalysable(page)) {
            ++s.analysablePages;
            s.analysableSeconds += seconds;
        }
        auto [it, added] = classes.try_emplace(page.rhythmClass);
        ClassTally& tally = it->second;
        if (added) {
            tally.rhythmClass = page.rhythmClass;
            tally.firstPage = page.page;
            tally.first = page.clock;
        }
        ++tally.pages;
        tally.seconds += seconds;
        s.worstLevel = std::max(s.worstLevel, page.rhythmLevel);
        s.abnormalBeats += static_cast<std::int64_t>(page.abnormalBeats.size());
    }
    for (const auto& [rhythmClass, tally] : classes)
        s.classes.push_back(tally);

    // Only beats on judged pages are counted.
    s.beats = std::count_if(beats.begin(), beats.end(), [&](const RecordBeat& b) { return analysable.contains(b.sample); });

    std::int64_t intervals = 0;
    double intervalSeconds = 0.0;
    // The mean pools every interval of the trend, so a busy unit weighs more than a sparse one.
    // Strict comparisons keep the earliest point on ties for the minimum and the maximum.
    for (const TrendPoint& point : trend) {
        intervals += point.intervals;
        intervalSeconds += point.intervalSeconds;
        const HeartRateAt at{point.heartRate, point.clock, point.firstSample};
        if (!s.minHeartRate || point.heartRate < s.minHeartRate->heartRate)
            s.minHeartRate = at;
        if (!s.maxHeartRate || point.heartRate > s.maxHeartRate->heartRate)
            s.maxHeartRate = at;
    }
    if (intervalSeconds > 0.0)
        s.meanHeartRate = 60.0 * static_cast<double>(intervals) / intervalSeconds;

    for (std::size_t i = 0; i < recording.markSample.size(); ++i) {
        MarkTime mark;
        mark.number = static_cast<int>(i) + 1;
        mark.sample = recording.markSample[i];
        // Mark seconds are truncated to whole seconds. A mark without a recorder clock entry gets
        // 0.
        mark.seconds = mark.sample / static_cast<std::int64_t>(rate);
        mark.clock = addSeconds(recording.start, mark.seconds);
        mark.recorderClock = i < recording.markClock.size() ? recording.markClock[i] : 0;
        s.marks.push_back(mark);
    }

    // The count and length of the normal intervals are always reported. The HRV figures are kept
    // only when they cover at least kMinHrvSeconds.
    const auto hrv = timeDomainHrv(normalIntervalRuns(beats, recording.sampleRate, analysable));
    if (hrv) {
        s.normalIntervals = hrv->intervals;
        s.normalSeconds = hrv->totalSeconds;
        if (hrv->totalSeconds >= kMinHrvSeconds)
            s.hrv = hrv;
    }
    return s;
}

std::vector<ReviewEvent> findEvents(std::span<const PageReport> pages, std::span<const TrendPoint> trend,
                                    std::span<const MarkTime> marks, const ScannedRecording& recording)
{
    std::vector<ReviewEvent> events;
    const double rate = recording.sampleRate > 0 ? recording.sampleRate : 1.0;
    // Each run of consecutive pages above the normal level that share one rhythm class becomes one
    // event. A page of another class starts a new event even when it is abnormal too.
    for (std::size_t i = 0; i < pages.size();) {
        const PageReport& first = pages[i];
        if (first.rhythmLevel <= kNormalRhythmLevel) {
            ++i;
            continue;
        }
        ReviewEvent event;
        event.kind = EventKind::Rhythm;
        event.firstSample = first.firstSample;
        event.startSeconds = first.startSeconds;
        event.start = first.clock;
        event.firstPage = first.page;
        event.rhythmClass = first.rhythmClass;
        std::int64_t samples = 0;
        std::size_t j = i;
        for (; j < pages.size() && pages[j].rhythmLevel > kNormalRhythmLevel && pages[j].rhythmClass == first.rhythmClass;
             ++j) {
            const PageReport& page = pages[j];
            samples += page.sampleCount;
            // The event takes its level and keys from its highest-level page, the earliest of them
            // on ties.
            if (page.rhythmLevel > event.level) {
                event.level = page.rhythmLevel;
                event.rhythmKey = page.rhythmKey;
                event.adviceKey = page.adviceKey;
            }
        }
        event.pageCount = static_cast<std::int64_t>(j - i);
        event.durationSeconds = static_cast<double>(samples) / rate;
        const std::int64_t end = event.firstSample + samples;
        // Requires the trend ascending by firstSample. The points starting inside [firstSample,
        // end) give the event's heart-rate range. If there are none, the range keeps the values
        // ReviewEvent starts with.
        auto point = std::lower_bound(trend.begin(), trend.end(), event.firstSample,
                                      [](const TrendPoint& p, std::int64_t s) { return p.firstSample < s; });
        for (bool any = false; point != trend.end() && point->firstSample < end; ++point, any = true) {
            event.minHeartRate = any ? std::min(event.minHeartRate, point->heartRate) : point->heartRate;
            event.maxHeartRate = any ? std::max(event.maxHeartRate, point->heartRate) : point->heartRate;
        }
        events.push_back(event);
        i = j;
    }
    // Each mark is an event of one page, on the page that contains its sample.
    for (const MarkTime& mark : marks) {
        ReviewEvent event;
        event.kind = EventKind::Mark;
        event.firstSample = mark.sample;
        event.startSeconds = mark.seconds;
        event.start = mark.clock;
        event.firstPage = recording.pageSamples > 0 ? mark.sample / recording.pageSamples + 1 : 0;
        event.pageCount = 1;
        event.markNumber = mark.number;
        events.push_back(event);
    }
    // The stable sort keeps rhythm events ahead of marks that start at the same sample.
    std::stable_sort(events.begin(), events.end(),
                     [](const ReviewEvent& a, const ReviewEvent& b) { return a.firstSample < b.firstSample; });
    return events;
}

}  // namespace mirvale
