#pragma once
// The XML analysis result: the open record's information and the last page analysis as the
// main window shows them, saved as a small document for the program that started a batch run.

#include "display/display_model.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace mirvale {

// The texts of the document, already formatted by the record loading and the screen pass.
// Every string is UTF-8.
struct XmlResultData {
    std::string fileName;       // the current record path (attribute of the root)
    std::string name;           // user name
    std::string recordTime;     // "%04d-%02d-%02d %02d:%02d:%02d ", trailing blank included
    std::string totalTime;      // "%02d:%02d:%02d"
    std::string currentTime;    // clock range of the page on screen
    int heartRate = 0;          // 0 when not determined
    std::string lead;           // e.g. "II-e"
    std::string mark;           // "%d/%d"
    std::string sampleRate;     // e.g. "200sps"
    std::string pliFilter;      // dictionary text of "enable" or "disable"
    std::string invert;         // dictionary text of "enable" or "disable"
    std::string filterRange;    // see filterRangeText
    std::string measurements;   // see measurementsText
    std::string analyseResult;  // dictionary text of the rhythm key
};

// "VAR_rr=%.2f ,Ratio=%.2f " — the blank before the comma and the trailing blank belong to
// the text. Independent of the process locale: the decimal separator is always a dot.
std::string measurementsText(double varRR, float ratio);

// `text` (UTF-8) with every character XML 1.0 cannot carry (control characters other than tab,
// line feed and carriage return, U+FFFE, U+FFFF, bytes that are no UTF-8) replaced by U+FFFD.
std::string xmlSafeText(std::string_view text);

// The document's texts as the display shows them: the record's texts, the page on screen, the
// last paint pass's analysis and the options in force, in the display's current language.
// `fileName` is the process-wide current record path.
XmlResultData xmlResultData(const DisplayModel& model, const std::string& fileName);

// Saves the document to `output`, replacing an existing file. The document goes to a temporary
// file in the same folder first and is renamed over `output` only when complete, so a failed
// save leaves any earlier file as it was. On failure returns false and, when `error` is given,
// sets it to a sentence naming the file and the reason.
bool writeXmlResult(const XmlResultData& data, const std::filesystem::path& output,
                    std::string* error);

}  // namespace mirvale
