// mirvale-scan: the page analysis of a whole recording as CSV, one line per page; on request
// also the whole-record summary and the events, and the beats compared with reference beats.

#include "app/program_home.h"
#include "record/replace_file.h"
#include "review/page_scan.h"
#include "review/record_review.h"
#include "review/review_output.h"
#include "scoring/beat_comparison.h"
#include "scoring/reference_beats.h"
#include "summary_part.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitCannotOpen = 3,
    kExitNotARecord = 4,
    kExitOutput = 5,
    kExitReference = 6,
    kExitNoChannel = 7,
};

// Printed by --help to standard output. The CSV columns it names are the ones csvHeader() returns.
constexpr const char* kUsage =
    "Usage: mirvale-scan FILE [--speed 12.5|25|50] [--rows 3|4] [--pli 50|60] [--channel N]\n"
    "                   [--events OUT.csv] [--json] [--summary OUT.pdf]\n"
    "                   [--reference ANN [--reference-rate HZ] [--score-only]]\n"
    "\n"
    "Reads the recording FILE page by page as the viewer pages it and prints, for every page,\n"
    "the analysis the viewer shows for it, as CSV on standard output:\n"
    "  page,start,hr,class,level,var_rr,ratio,clusters,beats\n"
    "page counts from 1; start is the time into the recording (hh:mm:ss); hr the heart rate\n"
    "(0 = not determined); class the rhythm class; level the rhythm level 0-4; var_rr and ratio\n"
    "the VAR_rr and Ratio measurements; clusters the beat shapes found; beats the page's beat\n"
    "positions as sample numbers of the whole recording, separated by blanks.\n"
    "\n"
    "  --speed MM_S   paper speed in mm/s: 12.5, 25 (default) or 50\n"
    "  --rows N       trace rows per page: 4 (default) or 3\n"
    "  --pli HZ       power-line filter at 50 or 60 Hz (default: off)\n"
    "  --channel N    the channel of an EDF or WFDB file to analyse, counted from 1 in the\n"
    "                 file's order (default: the first whose label names an ECG lead)\n"
    "  --events OUT   write the events of the recording to the CSV file OUT:\n"
    "                 kind,start,clock,duration,page,pages,class,level,verdict,advice,hr_min,hr_max,mark\n"
    "                 a rhythm event is a run of consecutive pages above the normal rhythm level\n"
    "                 (3 or 4) with the same class; every mark is an event of its own\n"
    "  --json         print the whole-record summary and the events as JSON instead of the pages\n"
    "  --summary OUT  write the summary report to the PDF file OUT (A4): the recording, the\n"
    "                 summary, the heart-rate trend and the rhythm classes, then 10 s of ECG\n"
    "                 at 25 mm/s and 10 mm/mV around the start of each event, worst first, at\n"
    "                 most 20; its texts in the language of the user's locale (LANG)\n"
    "  --help         this text\n"
    "\n"
    "The summary: recorded and analysable duration (pages of level 2 or more), beats, heart rate\n"
    "minimum, mean and maximum with their clock times, pages, duration and first occurrence of\n"
    "every rhythm class, the worst level, the beats marked abnormal, the marks, and the\n"
    "heart-rate variability (mean NN, SDNN, RMSSD, pNN50) when there are 5 minutes of\n"
    "normal-to-normal intervals (between consecutive beats neither of which a page marked\n"
    "abnormal, both on pages of level 2 or more). Beats, heart rates and intervals come from a\n"
    "beat list that misses nothing at page edges: the page's detector runs over every 4 s per row\n"
    "of the recording with 1 s before and 5 s after it, and beats found twice at an edge count\n"
    "once. Verdicts are dictionary keys.\n"
    "\n"
    "Scoring the beat detection:\n"
    "  --reference ANN       compare the pages' beats beat by beat with the reference beats in\n"
    "                        ANN: a WFDB annotation file in the MIT format (.atr) or, when its\n"
    "                        name ends in .csv, a CSV of beats (sample[,symbol] per line, an\n"
    "                        optional header line; lines whose symbol is not a beat are left out)\n"
    "  --reference-rate HZ   the sample rate of ANN's positions. Without it: an annotation file's\n"
    "                        own time resolution, else the rate in the record header beside it\n"
    "                        (100.atr -> 100.hea); a CSV is taken to be at the recording's rate\n"
    "  --score-only          print only the comparison, not the pages\n"
    "Only beat labels count (N L R B A a J S V r F e j n E / f Q ?). A reference beat and a\n"
    "detected beat within 150 ms are a true positive (TP); reference beats left alone are false\n"
    "negatives (FN), detected ones false positives (FP); Se = TP/(TP+FN), +P = TP/(TP+FP). The\n"
    "counts are given once for all beats and once without the beats within 0.5 s of a page's\n"
    "start or end. The beat list of the whole recording that misses nothing at page edges (see\n"
    "the summary above) is scored too, on a line of its own:\n"
    "  # record-score tp=N fn=N fp=N se=X ppv=X outside=N\n"
    "The comparison follows the CSV; each of its lines starts with '#', the last one reads\n"
    "  # score tp=N fn=N fp=N se=X ppv=X edge_tp=N edge_fn=N edge_fp=N edge_se=X edge_ppv=X outside=N\n"
    "with se and ppv as fractions to 4 decimals, '-' when not defined, and outside the reference\n"
    "beats beyond the recording's end (a reference of a longer record), which are not counted.\n"
    "\n"
    "FILE is a .ECG recording, an EDF, EDF+, BDF or BDF+ file (.edf, .bdf), or the header (.hea)\n"
    "of a WFDB record in format 16 or 212. The channel of the last two is converted to 0.1 uV and,\n"
    "unless it has 100, 200 or 400 samples per second, resampled to 400 (from a rate above 200)\n"
    "or 200; the channel, its rate and the analysed rate are told on standard error, and sample\n"
    "numbers count at the analysed rate.\n"
    "\n"
    "The file is only read, never changed.\n"
    "Exit status: 0 done, 2 bad command line, 3 the file cannot be opened, 4 the file is not a\n"
    "recording, 5 the output, the events file or the summary report could not be written,\n"
    "6 the reference cannot be read, 7 the EDF or WFDB file has no ECG channel or no channel N.\n";

// Filled by parseArguments. An empty string means the option was not given, and a repeated option
// replaces the earlier value.
struct Arguments {
    mirvale::ScanOptions options;
    std::string file;
    std::string eventsFile;
    std::string summaryFile;
    bool json = false;
    std::string reference;
    std::optional<double> referenceRate;
    bool scoreOnly = false;
    bool help = false;
};

// Always returns kExitUsage, so callers can return its result directly as the exit status.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "mirvale-scan: %s\nTry 'mirvale-scan --help'.\n", message.c_str());
    return kExitUsage;
}

// Applies one option with its value; an error text when the value is not one of the allowed ones.
std::optional<std::string> applyOption(std::string_view name, std::string_view value, Arguments& args)
{
    mirvale::ScanOptions& options = args.options;
    // Built before the paging check so every value error below shares one wording, for example
    // "invalid --channel '0': expected a channel number from 1".
    const std::string shown = "invalid " + std::string(name) + " '" + std::string(value) + "': expected ";
    // Paging options are checked and stored by the paging code itself, which also supplies their
    // error texts.
    if (mirvale::isPagingOption(name))
        return mirvale::applyPagingOption(name, value, options);
    if (name == "--events") {
        if (value.empty())
            return "invalid --events '': expected the name of a file";
        args.eventsFile = value;
    } else if (name == "--summary") {
        if (value.empty())
            return "invalid --summary '': expected the name of a file";
        args.summaryFile = value;
    } else if (name == "--reference") {
        if (value.empty())
            return "option '--reference' needs a file";
        args.reference = value;
    } else if (name == "--reference-rate") {
        // The range check is left to referenceRate, and an empty result counts as an invalid
        // value.
        args.referenceRate = mirvale::referenceRate(value);
        if (!args.referenceRate)
            return shown + "samples per second between 1 and 100000";
    } else if (name == "--channel") {
        int channel = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), channel);
        // from_chars must consume the whole value, so "2x", "" and "0" are refused. The channel is
        // stored counted from 0, so --channel 2 becomes 1.
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || channel < 1)
            return shown + "a channel number from 1";
        options.channel = channel - 1;
    }
    return std::nullopt;
}

bool takesValue(std::string_view name)
{
    // This list must name the same options applyOption handles. A name listed here but not handled
    // there would be accepted and silently ignored, and a name missing here is reported as
    // unknown.
    return mirvale::isPagingOption(name) || name == "--events" || name == "--summary" || name == "--reference" ||
           name == "--reference-rate" || name == "--channel";
}

// Fills `args`; returns an exit code when the command line is not usable.
std::optional<int> parseArguments(int argc, char** argv, Arguments& args)
{
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // The recording is any argument not starting with '-', a lone "-", or any argument after
        // "--". For example, "-- --json" names a file called --json.
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!args.file.empty())
                return usageError("one recording at a time ('" + args.file + "' and '" + std::string(arg) + "')");
            args.file = arg;
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg == "--json") {
            args.json = true;
            continue;
        }
        if (arg == "--score-only") {
            args.scoreOnly = true;
            continue;
        }
        // Both "--events=OUT" and "--events OUT" are accepted. With '=', an empty value is passed
        // on and refused by applyOption. Flags are matched whole, so "--json=1" splits to the name
        // --json, which takes no value, and is reported as unknown.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (!takesValue(name))
            return usageError("unknown option '" + std::string(arg) + "'");
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken as the value even when it starts with '-', so "--events
            // --json" writes the events to a file named --json.
            value = argv[++i];
        } else {
            return usageError("option '" + std::string(name) + "' needs a value");
        }
        if (const auto error = applyOption(name, value, args))
            return usageError(*error);
    }
    // --help needs no recording, so it succeeds on its own.
    if (!args.help && args.file.empty())
        return usageError("no recording given");
    // When both --score-only and --reference-rate lack --reference, the message names
    // --score-only.
    if (args.reference.empty() && (args.referenceRate || args.scoreOnly))
        return usageError(std::string(args.scoreOnly ? "--score-only" : "--reference-rate") + " needs --reference");
    return std::nullopt;
}

int exitCodeFor(mirvale::ScanStatus status)
{
    switch (status) {
    case mirvale::ScanStatus::Ok:
        return kExitOk;
    case mirvale::ScanStatus::CannotOpen:
        return kExitCannotOpen;
    case mirvale::ScanStatus::NotARecord:
    case mirvale::ScanStatus::Cancelled:  // nothing stops the command's scan
        return kExitNotARecord;
    case mirvale::ScanStatus::NoChannel:
        return kExitNoChannel;
    }
    // Reached only for a value outside the enumerators, since the switch returns for each listed
    // one.
    return kExitNotARecord;
}

int outputFailed()
{
    // Called when standard output fails; the message goes to standard error, which may still be
    // writable.
    std::fprintf(stderr, "mirvale-scan: cannot write the output\n");
    return kExitOutput;
}

// An EDF or WFDB file's channel and rates, beside the output.
void tellChannel(const mirvale::ScannedRecording& recording)
{
    // Nothing is printed when the scan produced no channel note.
    if (!recording.channelNote.empty())
        std::fprintf(stderr, "mirvale-scan: %s\n", recording.channelNote.c_str());
}

// The pages' beats and the edge-free beat list of the whole recording against the reference.
std::string scoreReport(const Arguments& args, const mirvale::ReferenceBeats& reference,
                        const mirvale::RecordReview& review)
{
    const double rate = review.recording.sampleRate;
    // A reference without its own rate is taken to be at the recording's rate.
    const double referenceRate = reference.sampleRate.value_or(rate);
    std::vector<std::int64_t> pageBeats;
    std::vector<mirvale::PageSpan> pages;
    for (const mirvale::PageReport& page : review.pages) {
        // Beats from all pages are gathered into one list and sorted ascending. The page spans go
        // along so the comparison can separate the beats near page edges.
        pageBeats.insert(pageBeats.end(), page.beats.begin(), page.beats.end());
        pages.push_back({page.firstSample, page.sampleCount});
    }
    std::sort(pageBeats.begin(), pageBeats.end());
    std::vector<std::int64_t> recordBeats;
    for (const mirvale::RecordBeat& beat : review.beats)
        recordBeats.push_back(beat.sample);
    // Reference positions are converted once to the analysed rate before both comparisons.
    const auto positions = mirvale::atRate(reference.samples, referenceRate, rate);
    const std::string name = "'" + args.reference + "'";
    // The record-score line is built first, so the page comparison follows it and its "# score"
    // line ends the output, as the usage text describes.
    return mirvale::recordBeatsReport(mirvale::compareBeats(positions, recordBeats, rate, pages), name) +
           mirvale::comparisonReport(mirvale::compareBeats(positions, pageBeats, rate, pages), name, referenceRate,
                                     rate);
}

// The summary report, drawn by a part loaded only now: the other runs never start Qt.
int writeSummary(const Arguments& args, const mirvale::RecordReview& review)
{
    const std::filesystem::path part =
        (mirvale::executableDirectory() / MIRVALE_PART_DIR / kSummaryPart).lexically_normal();
    // RTLD_LOCAL keeps the part's symbols out of the global namespace for libraries loaded later.
    // RTLD_LAZY resolves its functions only when they are first called.
    void* const handle = ::dlopen(part.c_str(), RTLD_LAZY | RTLD_LOCAL);
    const auto entry =
        handle ? reinterpret_cast<decltype(&mirvaleWriteSummary)>(::dlsym(handle, kSummaryPartEntry)) : nullptr;
    // dlerror reports whichever of dlopen or dlsym failed.
    if (entry == nullptr) {
        std::fprintf(stderr, "mirvale-scan: cannot write '%s': the summary report's part %s cannot be loaded: %s\n",
                     args.summaryFile.c_str(), part.c_str(), ::dlerror());
        return kExitOutput;
    }
    // The part stays loaded until the process ends: Qt's objects end at exit.
    const std::filesystem::path record = args.file;
    const std::filesystem::path out = args.summaryFile;
    std::string error;
    // The part receives pointers to the review and to both paths, and fills error when it returns
    // false.
    if (!entry(&review, &record, &out, &error)) {
        std::fprintf(stderr, "mirvale-scan: %s\n", error.c_str());
        return kExitOutput;
    }
    return kExitOk;
}

// The summary, the events and the scores: the whole recording is reviewed first, then written.
int review(const Arguments& args, const mirvale::ReferenceBeats* reference)
{
    // The whole recording is analysed and held in memory before any output is written, unlike the
    // streaming page scan in main.
    const auto outcome = mirvale::reviewRecord(args.file, args.options);
    if (outcome.status != mirvale::ScanStatus::Ok) {
        std::fprintf(stderr, "mirvale-scan: %s\n", outcome.message.c_str());
        return exitCodeFor(outcome.status);
    }
    const mirvale::RecordReview& review = outcome.review;
    tellChannel(review.recording);
    // Outputs are written in turn and the first failure stops the rest: a failed events file means
    // no summary report and nothing on standard output.
    if (!args.eventsFile.empty()) {
        int error = 0;
        if (!mirvale::replaceFileContents(args.eventsFile, mirvale::eventsCsv(review), nullptr, &error)) {
            std::fprintf(stderr, "mirvale-scan: cannot write '%s': %s\n", args.eventsFile.c_str(),
                         error ? std::strerror(error) : "failed");
            return kExitOutput;
        }
    }
    if (!args.summaryFile.empty()) {
        if (const int status = writeSummary(args, review); status != kExitOk)
            return status;
    }
    // JSON replaces the page CSV, and --score-only suppresses only the CSV; the scores follow in
    // either case.
    if (args.json) {
        std::fputs(mirvale::reviewJson(review, args.file).c_str(), stdout);
    } else if (!review.pages.empty() && !args.scoreOnly) {
        std::printf("%s\n", mirvale::csvHeader().c_str());
        for (const mirvale::PageReport& page : review.pages)
            std::printf("%s\n", mirvale::csvLine(page).c_str());
    }
    if (reference)
        std::fputs(scoreReport(args, *reference, review).c_str(), stdout);
    // fflush and ferror catch write errors such as a full disk or a closed pipe, which the printf
    // calls above leave unchecked.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return outputFailed();
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const auto exitCode = parseArguments(argc, argv, args))
        return *exitCode;
    // --help takes precedence over every other option and needs no file. If the text cannot be
    // flushed, the exit status is still 5.
    if (args.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
    }

    // The reference is read first: a bad one is told before the scan's work.
    if (!args.reference.empty()) {
        const mirvale::ReferenceOutcome reference = mirvale::readReferenceBeats(args.reference, args.referenceRate);
        // A NoRate failure adds a hint to give the rate explicitly.
        if (reference.status != mirvale::ReferenceStatus::Ok) {
            std::fprintf(stderr, "mirvale-scan: %s%s\n", reference.message.c_str(),
                         reference.status == mirvale::ReferenceStatus::NoRate ? "; give it with --reference-rate HZ"
                                                                              : "");
            return kExitReference;
        }
        // Scoring also uses the record-wide beat list, so any reference takes the full review
        // path.
        return review(args, &reference.beats);
    }
    // JSON, the events file and the summary report also need the whole-record review.
    if (args.json || !args.eventsFile.empty() || !args.summaryFile.empty())
        return review(args, nullptr);

    // The pages alone are written as they come, so memory stays flat however long the recording.
    bool headerWritten = false;
    // The header is written only when the first page arrives, so a file that fails to open leaves
    // standard output empty.
    const auto outcome = mirvale::scanRecord(args.file, args.options, [&](const mirvale::PageReport& report) {
        if (!headerWritten) {
            std::printf("%s\n", mirvale::csvHeader().c_str());
            headerWritten = true;
        }
        std::printf("%s\n", mirvale::csvLine(report).c_str());
    });
    // The channel note is printed even when the scan failed, before the error message.
    tellChannel(outcome.recording);
    if (outcome.status != mirvale::ScanStatus::Ok) {
        std::fprintf(stderr, "mirvale-scan: %s\n", outcome.message.c_str());
        return exitCodeFor(outcome.status);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return outputFailed();
    return kExitOk;
}
