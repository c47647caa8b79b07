#pragma once
// A whole recording written out as EDF+ or BDF+ through EDFlib, for viewers and toolkits that do
// not read the recorder's format: one ECG signal in microvolts, the header's start, patient ID,
// user name, lead and filter band, the marks and, when asked, the pages' rhythm verdicts as
// annotations. The output is written to a temporary file beside it and renamed into place; the
// recording itself is only read.

#include "review/page_scan.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace mirvale {

enum class ExportFormat {
    Edf,  // EDF+: 16-bit samples
    Bdf,  // BDF+: 24-bit samples
};

// The format an output name asks for: ".edf" or ".bdf" in any case; nothing for another name.
std::optional<ExportFormat> exportFormatFor(const std::filesystem::path& output);

struct ExportOptions {
    ExportFormat format = ExportFormat::Bdf;
    // One annotation for every run of pages with the same rhythm verdict, paged as `paging` says:
    // the verdict's text from its first page until the next run. EDFlib keeps 40 bytes of it.
    bool annotateVerdicts = false;
    ScanOptions paging;
    // The rhythm texts of the verdict annotations by dictionary key ("RhythmAnalysis2" ...);
    // a key missing here is written as the key itself.
    std::map<std::string, std::string> verdictTexts;
};

enum class ExportStatus {
    Ok,
    CannotOpen,    // the recording is missing, unreadable or not a regular file
    NotARecord,    // the file is no recording, or holds nothing the format can carry
    SameAsInput,   // the output names the recording itself (also through a link)
    CannotWrite,   // the output could not be created, written or put in place
    Cancelled,     // the progress callback asked to stop
};

// How the samples went into the file.
struct ExportScaling {
    int digitalMin = 0;
    int digitalMax = 0;
    double physicalMinUv = 0.0;
    double physicalMaxUv = 0.0;
    // Every sample is kept exactly (one digital step is the recording's 0.1 uV); false when the
    // recording's range had to be scaled into the format's bits, which costs precision.
    bool exact = true;
    double stepUv() const { return (physicalMaxUv - physicalMinUv) / (digitalMax - digitalMin); }
};

struct ExportOutcome {
    ExportStatus status = ExportStatus::Ok;
    std::string message;                // for the user when status is not Ok; names the file
    ExportScaling scaling;
    std::int64_t samples = 0;           // samples of the recording, all written
    std::int64_t paddingSamples = 0;    // copies of the last sample that fill the last data record
    int recordSamples = 0;              // samples in one data record
    int markAnnotations = 0;
    int verdictAnnotations = 0;
    // The user name held characters EDF's ASCII header cannot take; each became '?'.
    bool userNameReplaced = false;
};

// Called now and then with the share done (0..1); returning false stops the export, which then
// leaves nothing behind.
using ExportProgress = std::function<bool(double done)>;

ExportOutcome exportRecord(const std::filesystem::path& recording, const std::filesystem::path& output,
                           const ExportOptions& options, const ExportProgress& progress = {});

// Text for EDF's ASCII header fields: printable ASCII kept, spaces as underscores, every other
// character (a whole UTF-8 sequence) as '?'. `replaced` tells whether anything became '?'.
std::string edfHeaderText(std::string_view utf8, bool* replaced = nullptr);

}  // namespace mirvale
