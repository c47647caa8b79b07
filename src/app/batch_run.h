#pragma once
// The unattended run asked for on the command line: open the record, analyse its first page,
// then write what was asked for, in this order: PNG report, XML result, print-out. It runs
// once, while the main window starts (or, with -h, instead of it).

#include "app/command_line.h"
#include "record/ecg_record.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mirvale {

class CMirvaleApp;
class DisplayModel;

struct BatchOutcome {
    bool ran = false;           // a record path was given
    bool recordOpened = false;
    std::vector<std::string> failures;  // one line each: which file and why

    // 0 when the record opened and every requested file was written, 1 otherwise.
    int exitCode() const { return ran && recordOpened && failures.empty() ? 0 : 1; }
};

// The report writers that need the drawing side of the program. Each returns false with a
// sentence naming the file (or printer) and the reason; an empty writer counts as unavailable.
struct BatchWriters {
    std::function<bool(DisplayModel& model, const std::string& path, int scale, std::string* error)> writePng;
    std::function<bool(DisplayModel& model, std::string* error)> print;
};

// Selects the run's language (-E English, -C Chinese, neither: the language of the start; none
// is stored),
// makes the record current, opens it and shows it in `model` (whose texts come from `app`'s
// dictionary), runs the analysis of the first page so the reports describe the record, then
// writes the PNG, the XML and the print-out that were asked for. A record that cannot be
// opened leaves none open; the later steps still run and write what they can without it.
BatchOutcome runBatch(const BatchOptions& options, CMirvaleApp& app, EcgRecord& record, DisplayModel& model,
                      const BatchWriters& writers);

// What opening `path` may write into it: nothing on a recorder card, only the header repair in
// the unattended run (which stores no result in its input), everything otherwise.
RecordWrites recordWritesFor(const std::filesystem::path& path, bool unattended);

// Why a path is not an openable record, in words for a log line; empty when it is one.
std::string whyNotARecord(const std::string& path);

}  // namespace mirvale
