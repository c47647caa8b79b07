#pragma once
// The whole-record figures computed from the pages and the edge-free beat list: the heart-rate
// trend, the summary with its time-domain heart-rate variability, and the events.

#include "record/local_date_time.h"
#include "review/page_scan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mirvale {

// A beat of the edge-free list, and whether the page analysis marked it abnormal (a beat the
// page analysis did not see, at a page edge, counts as not marked).
struct RecordBeat {
    std::int64_t sample = 0;
    bool abnormal = false;
};

// Flags the beats that lie within `sameBeat` samples of a beat some page marked abnormal.
std::vector<RecordBeat> flagAbnormalBeats(std::span<const std::int64_t> beats, std::span<const PageReport> pages,
                                          std::int64_t sameBeat);

// Whether a sample lies on a page the analysis could judge.
class AnalysablePages {
public:
    AnalysablePages(std::span<const PageReport> pages, std::int64_t pageSamples);
    bool contains(std::int64_t sample) const;

private:
    std::vector<bool> analysable_;
    std::int64_t pageSamples_;
};

// The heart rate of one stretch of the paging unit (4 s per row): from the intervals between
// consecutive beats whose later beat lies in the stretch and whose beats both lie on judged
// pages, 60 x intervals / their sum.
struct TrendPoint {
    std::int64_t firstSample = 0;
    std::int64_t page = 0;               // from 1
    LocalDateTime clock;
    std::int64_t intervals = 0;
    double intervalSeconds = 0.0;
    double heartRate = 0.0;              // beats per minute
};

std::vector<TrendPoint> heartRateTrend(std::span<const RecordBeat> beats, const ScannedRecording& recording,
                                       const AnalysablePages& analysable);

// Time-domain heart-rate variability (Task Force of the ESC and NASPE, 1996) over normal-to-normal
// intervals: those between consecutive beats neither of which was marked abnormal, both on judged
// pages. `runs` holds the intervals in milliseconds, split wherever an interval was left out, so
// that only neighbours within a run are adjacent.
struct TimeDomainHrv {
    std::int64_t intervals = 0;          // NN intervals used
    double totalSeconds = 0.0;           // their sum
    double meanNN = 0.0;                 // ms
    double sdnn = 0.0;                   // ms, standard deviation with n - 1
    double rmssd = 0.0;                  // ms, over the differences of adjacent NN intervals
    std::int64_t nn50 = 0;               // adjacent NN intervals differing by more than 50 ms
    double pnn50 = 0.0;                  // % of NN50 in the number of NN intervals
};
inline constexpr double kMinHrvSeconds = 300.0;  // 5 minutes of NN intervals

std::vector<std::vector<double>> normalIntervalRuns(std::span<const RecordBeat> beats, int sampleRate,
                                                    const AnalysablePages& analysable);
// The figures of the runs; nothing without a single interval.
std::optional<TimeDomainHrv> timeDomainHrv(const std::vector<std::vector<double>>& runs);

struct HeartRateAt {
    double heartRate = 0.0;
    LocalDateTime clock;                 // the start of the trend point
    std::int64_t firstSample = 0;
};

struct ClassTally {
    int rhythmClass = 0;
    std::int64_t pages = 0;
    double seconds = 0.0;
    std::int64_t firstPage = 0;
    LocalDateTime first;                 // the clock time of its first page
};

struct MarkTime {
    int number = 0;                      // from 1
    std::int64_t sample = 0;
    std::int64_t seconds = 0;            // from the record start
    LocalDateTime clock;                 // the record's start plus seconds
    std::int32_t recorderClock = 0;      // hhmmss as the recorder's clock showed it
};

struct RecordSummary {
    double recordedSeconds = 0.0;
    double analysableSeconds = 0.0;      // on judged pages
    std::int64_t pages = 0;
    std::int64_t analysablePages = 0;
    std::int64_t beats = 0;              // of the edge-free list, on judged pages
    std::optional<HeartRateAt> minHeartRate;  // over the trend points
    std::optional<HeartRateAt> maxHeartRate;
    double meanHeartRate = 0.0;          // 60 x intervals / their sum over every trend point
    std::vector<ClassTally> classes;     // by class, of every page
    int worstLevel = 0;
    std::int64_t abnormalBeats = 0;      // marked by the page analysis
    std::vector<MarkTime> marks;
    std::int64_t normalIntervals = 0;    // NN intervals there are
    double normalSeconds = 0.0;
    std::optional<TimeDomainHrv> hrv;    // only with kMinHrvSeconds of NN intervals
};

RecordSummary summariseRecord(std::span<const PageReport> pages, std::span<const RecordBeat> beats,
                              std::span<const TrendPoint> trend, const ScannedRecording& recording,
                              const AnalysablePages& analysable);

enum class EventKind { Rhythm, Mark };

struct ReviewEvent {
    EventKind kind = EventKind::Rhythm;
    std::int64_t firstSample = 0;
    std::int64_t startSeconds = 0;       // from the record start
    LocalDateTime start;
    double durationSeconds = 0.0;        // 0 for a mark
    std::int64_t firstPage = 0;          // from 1
    std::int64_t pageCount = 0;
    int rhythmClass = 0;
    int level = 0;                       // the highest of its pages
    std::string_view rhythmKey;          // the verdict of its first page with that level
    std::string_view adviceKey;
    double minHeartRate = 0.0;           // over its trend points; 0 without any
    double maxHeartRate = 0.0;
    int markNumber = 0;                  // a mark's number, from 1
};

// A rhythm level above this is not normal.
inline constexpr int kNormalRhythmLevel = 2;

// One event per run of consecutive pages above the normal level with the same rhythm class, and
// one per mark, in the order they start.
std::vector<ReviewEvent> findEvents(std::span<const PageReport> pages, std::span<const TrendPoint> trend,
                                    std::span<const MarkTime> marks, const ScannedRecording& recording);

}  // namespace mirvale
