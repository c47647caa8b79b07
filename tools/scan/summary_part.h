#pragma once
// The summary report as a part mirvale-scan loads only when --summary asks for it, so its other
// runs start without Qt. The part and the program are built together from one source tree.

#include "review/record_review.h"

#include <filesystem>
#include <string>

// The part file, in the folder of the program's parts (MIRVALE_PART_DIR from the executable's).
inline constexpr const char* kSummaryPart = "mirvale-summary.so";
inline constexpr const char* kSummaryPartEntry = "mirvaleWriteSummary";

// Writes the summary report of `review`, made from `recordFile`, to `out` in the language of the
// user's locale. False with `error` set when it could not be written.
extern "C" bool mirvaleWriteSummary(const mirvale::RecordReview* review, const std::filesystem::path* recordFile,
                                    const std::filesystem::path* out, std::string* error);
