#pragma once
// A reviewed recording as text for other programs: the events as CSV, the summary and the events
// as JSON. Verdicts are given by their dictionary keys; times as the recording's clock
// ("YYYY-MM-DD hh:mm:ss") and as time into the recording ("hh:mm:ss").

#include "review/record_review.h"

#include <string>

namespace mirvale {

// "kind,start,clock,duration,page,pages,class,level,verdict,advice,hr_min,hr_max,mark", then one
// line per event.
std::string eventsCsv(const RecordReview& review);

// One JSON object: the recording, the paging, the summary (with the heart-rate variability, null
// below 5 minutes of normal intervals) and the events.
std::string reviewJson(const RecordReview& review, const std::string& fileName);

}  // namespace mirvale
