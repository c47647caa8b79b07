#pragma once
// The texts that describe the open record and the page on screen: the information column, the
// clock range above the trace, the labels above the trace rows. Built once per record or page
// and read by the screen, the print-out, the PNG report and the XML result alike.

#include "display/page_cursor.h"
#include "display/page_geometry.h"
#include "display/text_lookup.h"
#include "record/local_date_time.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

class EcgRecord;

struct RecordTexts {
    std::string windowTitle;         // "Mirvale," version "- " path
    std::string recordDateTimeText;  // "%04d-%02d-%02d %02d:%02d:%02d " (trailing blank)
    std::string totalText;           // "%02d:%02d:%02d" of the duration
    std::string rateName;            // "100", "200" or "400"
    std::string sampleRateText;      // "%dsps"
    std::string leadName;            // "I" ... "V5" or empty
    std::string electrodeLetter;     // "e" or "t"
    std::string leadText;            // "II-e" and the multi-lead text when that bit is set
    std::string userName;
    std::string remark;
};

RecordTexts recordTexts(const EcgRecord& record, const TextLookup& text, std::string_view versionText);

// The rate named by the recorder's nearest nominal rate: "400" from 251 up, "100" below 151.
std::string rateName(int sampleRate);
// "%d/%d": the mark last jumped to (0 for none) and the number of marks.
std::string markText(int currentMark, std::size_t markCount);
// "%H:%M:%S", with a trailing blank when asked.
std::string clockText(const LocalDateTime& time, bool trailingBlank = false);
// "%02d:%02d:%02d" of a number of seconds (hours may exceed 24).
std::string elapsedText(std::int64_t seconds);
// "%02d:%02d:%02d" of a mark's stored clock time hhmmss.
std::string markClockText(std::int32_t hhmmss);

// The clock range above the trace after paging: page start to `seconds` later.
std::string pageRangeText(const LocalDateTime& pageStart, std::int64_t seconds);
// The clock range after a speed change: page start to the end of the samples on the page,
// the end with a trailing blank.
std::string pageSamplesRangeText(const LocalDateTime& pageStart, const PageCursor& cursor, int sampleRate);

// Updates the labels above the trace rows: one per full row, plus the partial last row; the
// labels of rows beyond are left as they were. `labels` holds rowsPerPage entries afterwards.
void updateRowLabels(std::vector<std::string>& labels, const PageGeometry& geometry, const PageCursor& cursor,
                     const LocalDateTime& pageStart);

}  // namespace mirvale
