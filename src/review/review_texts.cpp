/*
 * Builds the texts that describe a reviewed recording for people. These are the summary's label
 * and value rows, the rhythm-class rows, an event's verdict and heart-rate range, the events
 * ranked for the report, and the page that holds a sample. Every label comes from the TextLookup
 * dictionary, and reviewTextKeys lists each key that these functions and the rhythm verdicts can
 * ask it for. Durations are rounded to whole seconds and heart rates to whole beats per minute,
 * and a missing figure shows as "-".
 */
#include "review/review_texts.h"

#include "display/record_texts.h"
#include "display/rhythm_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mirvale {

namespace {

std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string rateAt(const std::optional<HeartRateAt>& at, const TextLookup& text)
{
    if (!at)
        return "-";
    // A rate of 71.6 shows as "72", then the ovBpm text, then the clock time of its trend point.
    return fixed(at->heartRate, 0) + " " + text("ovBpm") + "  " + dateTimeText(at->clock);
}

}  // namespace

std::vector<std::string> reviewTextKeys()
{
    std::vector<std::string> keys = {"ovBpm",   "ovRecorded",      "ovAnalysable",  "ovBeats", "ovHrMin", "ovHrMean",
                                     "ovHrMax", "ovWorstLevel",    "ovAbnormalBeats", "ovMarks", "ovMeanNN", "ovSDNN",
                                     "ovRMSSD", "ovPNN50",         "ovNNIntervals", "ovHrv",   "ovHrvTooShort", "ovMark"};
    // Adds the rhythm and advice keys of classes 0 to 31, for both values of the verdict's second
    // argument. Empty keys are skipped and duplicates are dropped by linear search, so first-seen
    // order is kept.
    for (int rhythmClass = 0; rhythmClass < 32; ++rhythmClass)
        for (const bool many : {false, true}) {
            const RhythmVerdict verdict = rhythmVerdict(rhythmClass, many);
            for (const std::string_view key : {verdict.rhythmKey, verdict.adviceKey})
                if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end())
                    keys.emplace_back(key);
        }
    return keys;
}

std::string dateTimeText(const LocalDateTime& time)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return buffer;
}

std::string durationText(double seconds)
{
    // Negative durations clamp to 0 before rounding. 3725.6 s rounds to 3726 and gives "1:02:06".
    // Hours are not padded or wrapped, so 90000 s gives "25:00:00".
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60, whole % 60);
    return buffer;
}

std::vector<SummaryRow> summaryRows(const RecordReview& review, const TextLookup& text)
{
    const RecordSummary& s = review.summary;
    // Nine fixed rows come first. A mean of 0 or less shows as "-", like the missing minimum and
    // maximum.
    std::vector<SummaryRow> rows = {
        {text("ovRecorded"), durationText(s.recordedSeconds)},
        {text("ovAnalysable"), durationText(s.analysableSeconds) + " (" + std::to_string(s.analysablePages) + "/" +
                                   std::to_string(s.pages) + ")"},
        {text("ovBeats"), std::to_string(s.beats)},
        {text("ovHrMin"), rateAt(s.minHeartRate, text)},
        {text("ovHrMean"), s.meanHeartRate > 0 ? fixed(s.meanHeartRate, 0) + " " + text("ovBpm") : "-"},
        {text("ovHrMax"), rateAt(s.maxHeartRate, text)},
        {text("ovWorstLevel"), std::to_string(s.worstLevel)},
        {text("ovAbnormalBeats"), std::to_string(s.abnormalBeats)},
        {text("ovMarks"), std::to_string(s.marks.size())},
    };
    if (s.hrv) {
        const TimeDomainHrv& h = *s.hrv;
        rows.push_back({text("ovMeanNN"), fixed(h.meanNN, 0) + " ms"});
        rows.push_back({text("ovSDNN"), fixed(h.sdnn, 1) + " ms"});
        rows.push_back({text("ovRMSSD"), fixed(h.rmssd, 1) + " ms"});
        rows.push_back({text("ovPNN50"), fixed(h.pnn50, 1) + " %"});
        rows.push_back({text("ovNNIntervals"), std::to_string(h.intervals)});
    } else {
        // Without variability figures, a single row gives the reason together with the NN time
        // there was, rounded like any duration.
        rows.push_back({text("ovHrv"), text("ovHrvTooShort") + " (" + durationText(s.normalSeconds) + ")"});
    }
    return rows;
}

std::vector<ClassRow> classRows(const RecordReview& review, const TextLookup& text)
{
    std::vector<ClassRow> rows;
    for (const ClassTally& c : review.summary.classes) {
        // The level and name come from the verdict with its second argument false, the same for
        // every class.
        const RhythmVerdict verdict = rhythmVerdict(c.rhythmClass, false);
        rows.push_back({c.rhythmClass, verdict.level, text(verdict.rhythmKey), std::to_string(c.pages),
                        durationText(c.seconds), dateTimeText(c.first)});
    }
    return rows;
}

std::string eventVerdictText(const ReviewEvent& event, const TextLookup& text)
{
    if (event.kind == EventKind::Mark)
        return text("ovMark") + " " + std::to_string(event.markNumber);
    return text(event.rhythmKey);
}

std::string eventHeartRateText(const ReviewEvent& event)
{
    // A maximum of 0 or less means the event had no trend points.
    if (event.maxHeartRate <= 0)
        return {};
    const std::string low = fixed(event.minHeartRate, 0);
    const std::string high = fixed(event.maxHeartRate, 0);
    // The rounded texts are compared, not the rates, so 61.6 and 62.4 both give "62" and show as
    // one figure.
    return low == high ? low : low + "-" + high;
}

std::vector<const ReviewEvent*> eventsWorstFirst(const std::vector<ReviewEvent>& events, std::size_t most)
{
    // The pointers refer into `events` and stay valid only while that vector is left unchanged.
    std::vector<const ReviewEvent*> order;
    for (const ReviewEvent& e : events)
        order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const ReviewEvent* a, const ReviewEvent* b) {
        const bool aMark = a->kind == EventKind::Mark;
        const bool bMark = b->kind == EventKind::Mark;
        // A rhythm event sorts before a mark. Two marks compare as equal, and stable_sort then
        // keeps them in their given order.
        if (aMark != bMark)
            return bMark;
        if (aMark)
            return false;  // marks keep their order
        if (a->level != b->level)
            return a->level > b->level;
        if (a->durationSeconds != b->durationSeconds)
            return a->durationSeconds > b->durationSeconds;
        return a->firstSample < b->firstSample;
    });
    // At most `most` entries are kept; a limit of 0 gives an empty list.
    if (order.size() > most)
        order.resize(most);
    return order;
}

std::int64_t pageOfSample(const RecordReview& review, std::int64_t sample)
{
    const auto& pages = review.pages;
    // Expects the pages ordered by first sample. upper_bound finds the first page that starts
    // after the sample, so the page before it holds the sample. With pages starting at 0, 1000 and
    // 2000, sample 1500 gives page 2.
    const auto after = std::upper_bound(pages.begin(), pages.end(), sample,
                                        [](std::int64_t s, const PageReport& p) { return s < p.firstSample; });
    if (after == pages.begin())
        return pages.empty() ? 0 : 1;
    return (after - 1)->page;
}

}  // namespace mirvale
