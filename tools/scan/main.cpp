// mirvale-scan: the page analysis of a whole recording as CSV, one line per page.

#include "scan.h"

#include <charconv>
#include <cstdio>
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
    kExitNoChannel = 6,
};

constexpr const char* kUsage =
    "Usage: mirvale-scan FILE [--speed 12.5|25|50] [--rows 3|4] [--pli 50|60] [--channel N]\n"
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
    "  --help         this text\n"
    "\n"
    "FILE is a .ECG recording, an EDF, EDF+, BDF or BDF+ file (.edf, .bdf), or the header (.hea)\n"
    "of a WFDB record in format 16 or 212. The channel of the last two is converted to 0.1 uV and,\n"
    "unless it has 100, 200 or 400 samples per second, resampled to 400 (from a rate above 200)\n"
    "or 200; the channel, its rate and the analysed rate are told on standard error.\n"
    "\n"
    "The file is only read, never changed.\n"
    "Exit status: 0 done, 2 bad command line, 3 the file cannot be opened, 4 the file is not a\n"
    "recording, 5 the output could not be written, 6 the EDF or WFDB file has no ECG channel\n"
    "or no channel N.\n";

struct Arguments {
    mirvale::ScanOptions options;
    std::optional<int> channel;  // from 0
    std::string file;
    bool help = false;
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "mirvale-scan: %s\nTry 'mirvale-scan --help'.\n", message.c_str());
    return kExitUsage;
}

std::optional<int> speedRow(std::string_view value)
{
    if (value == "12.5")
        return 0;
    if (value == "25")
        return 1;
    if (value == "50")
        return 2;
    return std::nullopt;
}

// Applies one option with its value; an error text when the value is not one of the allowed ones.
std::optional<std::string> applyOption(std::string_view name, std::string_view value, Arguments& args)
{
    mirvale::ScanOptions& options = args.options;
    const std::string shown = "invalid " + std::string(name) + " '" + std::string(value) + "': expected ";
    if (name == "--speed") {
        const auto row = speedRow(value);
        if (!row)
            return shown + "12.5, 25 or 50";
        options.speedRow = *row;
    } else if (name == "--rows") {
        if (value != "3" && value != "4")
            return shown + "3 or 4";
        options.rowsPerPage = value == "3" ? 3 : 4;
    } else if (name == "--pli") {
        if (value != "50" && value != "60")
            return shown + "50 or 60";
        options.mainsHz = value == "50" ? 50 : 60;
    } else if (name == "--channel") {
        int channel = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), channel);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() || channel < 1)
            return shown + "a channel number from 1";
        args.channel = channel - 1;
    }
    return std::nullopt;
}

bool takesValue(std::string_view name)
{
    return name == "--speed" || name == "--rows" || name == "--pli" || name == "--channel";
}

// Fills `args`; returns an exit code when the command line is not usable.
std::optional<int> parseArguments(int argc, char** argv, Arguments& args)
{
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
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
        const auto equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (!takesValue(name))
            return usageError("unknown option '" + std::string(arg) + "'");
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return usageError("option '" + std::string(name) + "' needs a value");
        }
        if (const auto error = applyOption(name, value, args))
            return usageError(*error);
    }
    if (!args.help && args.file.empty())
        return usageError("no recording given");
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
        return kExitNotARecord;
    case mirvale::ScanStatus::NoChannel:
        return kExitNoChannel;
    }
    return kExitNotARecord;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    if (const auto exitCode = parseArguments(argc, argv, args))
        return *exitCode;
    if (args.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? kExitOk : kExitOutput;
    }

    bool headerWritten = false;
    const auto outcome = mirvale::scanRecord(args.file, args.options, [&](const mirvale::PageReport& report) {
        if (!headerWritten) {
            std::printf("%s\n", mirvale::csvHeader().c_str());
            headerWritten = true;
        }
        std::printf("%s\n", mirvale::csvLine(report).c_str());
    }, args.channel);
    if (!outcome.channelNote.empty())
        std::fprintf(stderr, "mirvale-scan: %s\n", outcome.channelNote.c_str());
    if (outcome.status != mirvale::ScanStatus::Ok) {
        std::fprintf(stderr, "mirvale-scan: %s\n", outcome.message.c_str());
        return exitCodeFor(outcome.status);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mirvale-scan: cannot write the output\n");
        return kExitOutput;
    }
    return kExitOk;
}
