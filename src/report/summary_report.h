#pragma once
// The summary report of a reviewed recording as a PDF on A4 sheets (landscape): a first page
// with the recording and the patient, the summary, the heart-rate trend and the rhythm classes,
// then one strip per event, worst first: 10 s of ECG on chart paper at 25 mm/s and 10 mm/mV,
// centred on the event's start, with its time, verdict and heart rate.
//
// Texts need a QGuiApplication.

#include "display/text_lookup.h"
#include "review/record_review.h"

#include <QColor>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mirvale {

inline constexpr std::size_t kMostEventStrips = 20;
inline constexpr int kStripSeconds = 10;

struct SummaryReportStyle {
    TextLookup text;                               // the dictionary of the language wanted
    std::function<QColor(int level)> levelColour;  // the colour of a rhythm level
};

// The dictionary keys the report's texts use.
std::vector<std::string> summaryReportKeys();

// Writes the report of `review` (made from `recordFile`, which the strips are read from) to
// `out`: into a temporary file beside it, renamed over it once complete. False with `error`
// ("cannot write 'OUT': why") when it could not be written; `out` is then left as it was.
bool writeSummaryPdf(const RecordReview& review, const std::filesystem::path& recordFile,
                     const std::filesystem::path& out, const SummaryReportStyle& style, std::string* error = nullptr);

}  // namespace mirvale
