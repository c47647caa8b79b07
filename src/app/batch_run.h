#pragma once
// The unattended run asked for on the command line: open the record, then write what was
// asked for. It runs once, while the main window starts (or, with -h, instead of it).

#include "app/command_line.h"

#include <string>
#include <vector>

namespace mirvale {

class CMirvaleApp;
class EcgRecord;

struct BatchOutcome {
    bool ran = false;           // a record path was given
    bool recordOpened = false;
    std::vector<std::string> failures;  // one line each: which file and why

    // 0 when the record opened and every requested file was written, 1 otherwise.
    int exitCode() const { return ran && recordOpened && failures.empty() ? 0 : 1; }
};

// Selects the run's language (-E English, -C Chinese, neither: the language of the start),
// makes the record current and opens it. A record that cannot be opened leaves none open;
// the later steps still run.
BatchOutcome runBatch(const BatchOptions& options, CMirvaleApp& app, EcgRecord& record);

// Why a path is not an openable record, in words for a log line; empty when it is one.
std::string whyNotARecord(const std::string& path);

}  // namespace mirvale
