#pragma once
// What the overview window and the summary report say about a reviewed recording, in the
// language of the dictionary lookup given: the summary's rows, the table of rhythm classes, an
// event's verdict and heart rates, and the events worst first. Both show these same texts.

#include "display/text_lookup.h"
#include "review/record_review.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mirvale {

// The dictionary keys these texts use.
std::vector<std::string> reviewTextKeys();

// "YYYY-MM-DD hh:mm:ss".
std::string dateTimeText(const LocalDateTime& time);
// "h:mm:ss" of a duration, rounded to the second.
std::string durationText(double seconds);

struct SummaryRow {
    std::string label;
    std::string value;
};
// The summary: durations, beats, heart rates with their times, the worst level, abnormal beats,
// marks and the heart-rate variability (or why it is not given).
std::vector<SummaryRow> summaryRows(const RecordReview& review, const TextLookup& text);

struct ClassRow {
    int rhythmClass = 0;
    int level = 0;
    std::string name;       // the verdict text of the class
    std::string pages;
    std::string duration;
    std::string first;      // clock time of its first page
};
std::vector<ClassRow> classRows(const RecordReview& review, const TextLookup& text);

// A rhythm event's verdict text, or "mark" and its number.
std::string eventVerdictText(const ReviewEvent& event, const TextLookup& text);
// "62-75", one figure when both are equal, empty without any.
std::string eventHeartRateText(const ReviewEvent& event);

// The events in the order the report shows them: highest level first, then longest, then
// earliest; marks after the rhythm events, in their order. At most `most`.
std::vector<const ReviewEvent*> eventsWorstFirst(const std::vector<ReviewEvent>& events, std::size_t most);

// The page a sample lies on (from 1); the first or last page outside them, 0 without pages.
std::int64_t pageOfSample(const RecordReview& review, std::int64_t sample);

}  // namespace mirvale
