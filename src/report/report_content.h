#pragma once
// What the printed report and the PNG report both show, apart from how each draws it: the text
// block's lines, the enlarged beats as curves, the cluster statistics and the time line. Both
// read the display model; only the drawing differs.

#include "record/local_date_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirvale {

class DisplayModel;

// "%4d-%.2d-%.2d %.2d:%.2d:%.2d" of a local time.
std::string reportTimeText(const LocalDateTime& time);

// A remark longer than 30 bytes in code page 936 goes on two lines, split after 7/10 of its
// characters; a short one is the first line alone.
std::pair<std::string, std::string> remarkLines(const std::string& remark);

// The record and result lines of the text block, in the current language.
struct ReportTextBlock {
    std::string userName;        // "userName" text and the user name
    std::string recordDateTime;  // "recordDateTime" text and the record's start
    std::string total;           // "total" text and the record's length
    std::string currentDisplay;  // "currentDisplay" text and the page shown
    std::string heartRate;       // heart rate, with "brady" or "techy" text after it
    std::string lead;            // "lead" text and the lead
    std::string mark;            // "mark" text and the mark counter
    std::string sampleRate;      // "sampleRate" text and the rate
    std::string powerLine;       // "PLIRemove" text, ":" and "enable"/"disable"
    std::string invert;          // "invert" text, ":" and "enable"/"disable"
    std::string band;            // "filterrange" text and the band
    std::string result;          // "result" text, VAR_rr and Ratio
    std::string corTmpl;         // COR_tmpl
    std::string rhythm;          // text of the rhythm key
    std::string advice;          // text of the advice key
    std::string warning;         // "resultWarnning" text
    std::string remark;          // "mremark" text and the remark's first line
    std::string remarkRest;      // the remark's second line; empty when it fits on one
};
ReportTextBlock reportTextBlock(const DisplayModel& model);

// One curve of the enlarged-beat view: by sample of the beat window, the value in raw units
// from the curve's mean, or nothing where the window leaves the page (the pen lifts there).
using BeatCurve = std::vector<std::optional<double>>;

struct EnlargedBeats {
    bool shown = false;          // the page has enough beats for the view
    bool singleBeat = false;     // the one clicked beat instead of a cluster
    std::int32_t length = 0;     // beat window L
    std::int32_t before = 0;     // samples of the window before the beat
    std::vector<BeatCurve> beats;  // the single beat, or every beat of the selected cluster
    BeatCurve average;           // the cluster's average; empty in single-beat mode
};

// Re-runs the beat view's clustering through the model, applies the ALL choice, and returns
// the curves to draw. Each beat has its own mean removed; the average is taken per window
// sample over the beats that reach it on the page, so beats cut off at a page edge do not pull
// it toward zero.
EnlargedBeats enlargedBeats(DisplayModel& model);

// The statistics under the enlarged beats: the clustered beats in all, then the first five
// clusters; the chosen one (or "total" when ALL is chosen) is emphasised.
struct ClusterStatistic {
    int count = 0;
    std::string name;  // "total" or "C1", "C2", ...
    bool emphasised = false;
};
std::vector<ClusterStatistic> clusterStatistics(const DisplayModel& model);

}  // namespace mirvale
