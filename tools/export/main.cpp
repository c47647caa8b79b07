// mirvale-export: a recording written out as EDF+ or BDF+ for other viewers and toolkits.

#include "export/record_export.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Exit statuses as listed at the end of the usage text; 1 is not used.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,
    kExitCannotOpen = 3,
    kExitNotARecord = 4,
    kExitOutput = 5,
};

// Printed as is for --help; the option values it lists are checked by applyPagingOption, not here.
constexpr const char* kUsage =
    "Usage: mirvale-export FILE OUT.edf|OUT.bdf [--annotate] [--speed 12.5|25|50] [--rows 3|4] [--pli 50|60]\n"
    "\n"
    "Writes the whole recording FILE to OUT as EDF+ (OUT.edf) or BDF+ (OUT.bdf): one ECG signal in\n"
    "microvolts, labelled with the lead and the filter band, the start date and time, the patient ID\n"
    "and user name in the patient field, and the marks as annotations at their times.\n"
    "BDF+ keeps every sample exactly (24 bits). EDF+ has 16 bits: a recording whose range needs more\n"
    "is scaled to that range, and the program says so.\n"
    "EDF's header takes printable ASCII only: spaces in the user name become '_', and every other\n"
    "character (a Chinese name, for one) becomes '?'.\n"
    "\n"
    "  --annotate     also the pages' rhythm verdicts as annotations: one for each run of pages with\n"
    "                 the same verdict, lasting until the next run\n"
    "  --speed MM_S   paper speed in mm/s the pages are cut at: 12.5, 25 (default) or 50\n"
    "  --rows N       trace rows per page: 4 (default) or 3\n"
    "  --pli HZ       power-line filter at 50 or 60 Hz (default: off)\n"
    "  --help         this text\n"
    "\n"
    "FILE is only read, never changed; OUT is written to a temporary file beside it and renamed into\n"
    "place, so a failure leaves no half-written file. OUT may not be FILE itself.\n"
    "Exit status: 0 done, 2 bad command line, 3 the file cannot be opened, 4 the file is not a\n"
    "recording or cannot be exported, 5 the output could not be written.\n";

// Filled by parseArguments; an empty file or output means it was not given.
struct Arguments {
    mirvale::ExportOptions options;
    std::string file;
    std::string output;
    bool help = false;
};

// Returns kExitUsage so callers can return its result directly as the exit code.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "mirvale-export: %s\nTry 'mirvale-export --help'.\n", message.c_str());
    return kExitUsage;
}

// Fills `args`; returns an exit code when the command line is not usable.
std::optional<int> parseArguments(int argc, char** argv, Arguments& args)
{
    // Set by "--": every later argument, even one starting with '-', is then a file name.
    bool filesOnly = false;
    // Remembers any --speed, --rows or --pli, which are only allowed together with --annotate.
    bool pagingGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as file names, not options.
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            // The first name fills file, the second output; a third finds output taken and is
            // refused before anything is overwritten.
            std::string& slot = args.file.empty() ? args.file : args.output;
            if (!args.output.empty())
                return usageError("one recording and one output at a time ('" + std::string(arg) + "' is one more)");
            slot = arg;
            continue;
        }
        // Only the first "--" gets here: once filesOnly is set, a later "--" is taken as a file
        // name above.
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        // Help does not stop the parse, so a bad option after it is still reported.
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg == "--annotate") {
            args.options.annotateVerdicts = true;
            continue;
        }
        // Both "--speed=25" and "--speed 25" are accepted; with no '=' the whole argument is the
        // name.
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (!mirvale::isPagingOption(name))
            return usageError("unknown option '" + std::string(arg) + "'");
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usageError("option '" + std::string(name) + "' needs a value");
        }
        if (const auto error = mirvale::applyPagingOption(name, value, args.options.paging))
            return usageError(*error);
        pagingGiven = true;
    }
    // With --help the missing file and output are not errors.
    if (args.help)
        return std::nullopt;
    if (args.file.empty())
        return usageError("no recording given");
    if (args.output.empty())
        return usageError("no output given (OUT.edf or OUT.bdf)");
    // The output name's ending picks EDF+ or BDF+.
    const auto format = mirvale::exportFormatFor(args.output);
    if (!format)
        return usageError("the output '" + args.output + "' must end in .edf (EDF+) or .bdf (BDF+)");
    args.options.format = *format;
    // Checked after the loop, so --annotate may come before or after the paging options.
    if (pagingGiven && !args.options.annotateVerdicts)
        return usageError("--speed, --rows and --pli page the verdicts: they need --annotate");
    return std::nullopt;
}

int exitCodeFor(mirvale::ExportStatus status)
{
    switch (status) {
    case mirvale::ExportStatus::Ok:
        return kExitOk;
    case mirvale::ExportStatus::CannotOpen:
        return kExitCannotOpen;
    case mirvale::ExportStatus::NotARecord:
        return kExitNotARecord;
    // Naming the input as output is a command-line mistake, so it exits like one.
    case mirvale::ExportStatus::SameAsInput:
        return kExitUsage;
    case mirvale::ExportStatus::CannotWrite:
    case mirvale::ExportStatus::Cancelled:
        return kExitOutput;
    }
    // Reached only for a status value outside the listed ones.
    return kExitOutput;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    // A returned code means the message is already on standard error.
    if (const auto exitCode = parseArguments(argc, argv, args))
        return *exitCode;
    if (args.help) {
        std::fputs(kUsage, stdout);
        // A help text that could not be written still fails with kExitOutput.
        return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
    }

    // Opens, converts and writes in one call; all that is reported back is the outcome.
    const mirvale::ExportOutcome outcome = mirvale::exportRecord(args.file, args.output, args.options);
    // The export's own message explains the failure; the status picks the exit code.
    if (outcome.status != mirvale::ExportStatus::Ok) {
        std::fprintf(stderr, "mirvale-export: %s\n", outcome.message.c_str());
        return exitCodeFor(outcome.status);
    }
    // What the file does not keep exactly goes to standard error, as notices.
    if (!outcome.scaling.exact)
        std::fprintf(stderr,
                     "mirvale-export: note: the samples are scaled to the recording's range %.0f .. %.0f uV in "
                     "steps of %.3f uV; BDF+ (.bdf) keeps them exactly\n",
                     outcome.scaling.physicalMinUv, outcome.scaling.physicalMaxUv, outcome.scaling.stepUv());
    // Only when the samples did not fill the last data record.
    if (outcome.paddingSamples > 0)
        std::fprintf(stderr,
                     "mirvale-export: note: the last data record is filled up with %lld copies of the last sample; "
                     "the annotation \"Recording ends\" marks the true end\n",
                     static_cast<long long>(outcome.paddingSamples));
    if (outcome.userNameReplaced)
        std::fprintf(stderr, "mirvale-export: note: the user name holds characters EDF's header cannot take; "
                             "each is written as '?'\n");
    // The summary goes to standard output, the notices above to standard error.
    std::printf("%s: %lld samples, %d marks, %d verdict annotations\n", args.output.c_str(),
                static_cast<long long>(outcome.samples), outcome.markAnnotations, outcome.verdictAnnotations);
    // A summary that could not be written fails the run with kExitOutput even though the output
    // file is done.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mirvale-export: cannot write the output\n");
        return kExitOutput;
    }
    return kExitOk;
}
