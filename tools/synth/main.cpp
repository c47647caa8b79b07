// mirvale-synth: writes a synthetic .ECG recording and the list of its true beats.

#include "synth.h"

#include "record/replace_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using mirvale::SynthOptions;

// Prefix of every message written to standard error.
constexpr const char* kProgram = "mirvale-synth";
// Exit statuses as listed at the end of the help text: 1 for files that could not be written, 2
// for bad options.
constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;
// The hum amplitude used when --hum gives a frequency and no --hum-uv gives an amplitude.
constexpr double kDefaultHumUv = 20;

constexpr const char* kHelp = R"(Usage: mirvale-synth [OPTION]... -o FILE
Writes a synthetic ECG recording FILE in the recorder's format and FILE.beats.csv with its
true beats (sample,symbol; N normal, V ventricular premature, A atrial premature).

Signal:
  --rate N               samples per second: 100, 200 (default) or 400
  --seconds S            length of the recording (default 60)
  --hr BPM               sinus heart rate (default 72)
  --amplitude UV         R wave of a normal beat in microvolts (default 1000)
Rhythm (beats are numbered from 1):
  --pvc LIST             wide ventricular premature beats at these beats, e.g. 10,20
  --pvc-every K          a ventricular premature beat every K-th beat
  --apc LIST             early narrow atrial premature beats at these beats
  --apc-every K          an atrial premature beat every K-th beat
  --pause BEAT[:S]       the interval after BEAT lasts S seconds; without S one beat
                         is dropped (repeatable)
  --irregular FRACTION   each RR varies at random by up to FRACTION (0-0.9), without
                         P waves, like atrial fibrillation
Disturbances:
  --noise UV             white Gaussian noise, standard deviation in microvolts
  --hum 50|60            power-line hum frequency (amplitude 20 uV unless --hum-uv)
  --hum-uv UV            power-line hum amplitude in microvolts (50 Hz unless --hum)
  --wander UV            baseline wander amplitude in microvolts
Marks:
  --marks SEC,...        event marks at these seconds from the start; of more than 16
                         the last 16 are kept in the recorder's ring
Header:
  --raw                  header as the recorder writes it (state 0)
  --raw-times-out-of-range
                         raw header whose start and end times need repair
  --start "YYYY-MM-DD hh:mm:ss"
                         start of the recording (default 2024-05-14 09:30:00)
  --user NAME            user name (ANSI code page, at most 24 bytes)
  --id ID                patient ID, up to 7 ASCII letters or digits
  --remark TEXT          remark (code page 936)
  --lead CODE            lead code byte, decimal or 0x.. (default 0x01: II-t)
  --band LOW,HIGH        recorder pass band in hertz (default 0.05,40)
  --worst-level N        stored worst rhythm level, 0-4 (default 0)
Other:
  --seed N               seed of every random choice (default 1)
  -o, --output FILE      the recording to write
  -h, --help             this text

Exit status: 0 written, 1 the files could not be written, 2 bad options.
)";

// Marks a problem with the command line. main catches only this type and exits with kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws "option: problem", for example "--rate: 'x' is not a whole number".
[[noreturn]] void fail(std::string_view option, const std::string& problem)
{
    throw UsageError(std::string(option) + ": " + problem);
}

// ---------------------------------------------------------------- values
std::vector<std::string_view> splitList(std::string_view text, char separator)
{
    // Keeps empty parts: "a,,b" gives a, empty and b, and "" gives one empty part, which the
    // number parsers then reject. The parts are views into text, so text must outlive them.
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(separator, from);
        // On the last part at is npos, and substr with npos takes the rest of the text.
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos)
            return parts;
        from = at + 1;
    }
}

// The whole text must be a number. from_chars accepts no spaces and no leading '+', so "12x", " 5"
// and "+5" all fail. A value beyond long long gives an error code and fails too.
long long parseInteger(std::string_view option, std::string_view text, int base = 10)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        fail(option, "'" + std::string(text) + "' is not a whole number");
    return value;
}

// Both bounds are inclusive; "0" with 0-4 passes.
long long parseInRange(std::string_view option, std::string_view text, long long low, long long high)
{
    const long long value = parseInteger(option, text);
    if (value < low || value > high)
        fail(option, std::string(text) + " lies outside " + std::to_string(low) + "-" +
                         std::to_string(high));
    return value;
}

int parseInt(std::string_view option, std::string_view text, int low, int high)
{
    // The value already lies between two ints, so the cast keeps it unchanged.
    return int(parseInRange(option, text, low, high));
}

double parseReal(std::string_view option, std::string_view text)
{
    double value = 0;
    // from_chars also reads "inf" and "nan", which the isfinite check turns away. Exponents such
    // as "1e3" are accepted.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        fail(option, "'" + std::string(text) + "' is not a number");
    return value;
}

std::vector<int> parseBeatList(std::string_view option, std::string_view text)
{
    std::vector<int> beats;
    // Every item must be 1-1000000. Duplicates and their order are kept as given.
    for (std::string_view part : splitList(text, ','))
        beats.push_back(parseInt(option, part, 1, 1'000'000));
    return beats;
}

mirvale::SynthPause parsePause(std::string_view option, std::string_view text)
{
    // "12" sets only the beat; "12:2.5" also sets 2.5 seconds. "12:" fails on the empty seconds
    // part, and "1:2:3" fails on its three parts.
    const std::vector<std::string_view> parts = splitList(text, ':');
    if (parts.size() > 2)
        fail(option, "'" + std::string(text) + "' is not BEAT or BEAT:SECONDS");
    mirvale::SynthPause pause;
    pause.afterBeat = parseInt(option, parts[0], 1, 1'000'000);
    if (parts.size() == 2)
        pause.seconds = parseReal(option, parts[1]);
    return pause;
}

mirvale::SynthDateTime parseStart(std::string_view option, const std::string& text)
{
    mirvale::SynthDateTime t;
    int consumed = 0;
    // %n stores how many characters were read without counting as a field, so comparing it with
    // the text's size rejects anything after the seconds. Field values are not range-checked here.
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month,
                                   &t.day, &t.hour, &t.minute, &t.second, &consumed);
    if (fields != 6 || std::size_t(consumed) != text.size())
        fail(option, "'" + text + "' is not a date and time YYYY-MM-DD hh:mm:ss");
    return t;
}

std::uint8_t parseLead(std::string_view option, std::string_view text)
{
    // "0x1F" is read as hexadecimal 31. A bare "0x" leaves empty text and fails, and "-1" parses
    // but fails the range check.
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const long long code = parseInteger(option, hex ? text.substr(2) : text, hex ? 16 : 10);
    if (code < 0 || code > 255)
        fail(option, std::string(text) + " lies outside 0-255");
    return std::uint8_t(code);
}

void parseBand(std::string_view option, std::string_view text, SynthOptions& o)
{
    const std::vector<std::string_view> parts = splitList(text, ',');
    if (parts.size() != 2)
        fail(option, "'" + std::string(text) + "' is not LOW,HIGH");
    const double low = parseReal(option, parts[0]);
    const double high = parseReal(option, parts[1]);
    // The cutoffs are stored in hundredths of a hertz: "0.05,40" gives 5 and 4000.
    if (low < 0 || high <= low || high > 1000)
        fail(option, "the pass band needs 0 <= LOW < HIGH <= 1000 Hz");
    o.lowCutoff = std::int32_t(std::lround(low * 100));
    o.highCutoff = std::int32_t(std::lround(high * 100));
}

// ---------------------------------------------------------------- command line
struct CommandLine {
    // Marks stay in seconds until settle(), because they need the rate and the length, which may
    // come later on the line.
    SynthOptions options;
    std::string output;
    std::vector<double> markSeconds;
    bool humFrequencyGiven = false;
    bool help = false;
};

using ValueHandler = std::function<void(std::string_view option, const std::string& value)>;

// The handlers write into c by reference, so the map must not outlive c. The transparent
// comparator lets find take other string types without building a key.
std::map<std::string, ValueHandler, std::less<>> valueOptions(CommandLine& c)
{
    SynthOptions& o = c.options;
    // --pvc and --apc are repeatable; each use adds its beats to the earlier ones.
    const auto append = [](std::vector<int>& to, const std::vector<int>& more) {
        to.insert(to.end(), more.begin(), more.end());
    };
    return {
        {"--rate", [&](auto opt, auto& v) { o.sampleRate = parseInt(opt, v, 1, 100'000); }},
        {"--seconds", [&](auto opt, auto& v) { o.seconds = parseReal(opt, v); }},
        {"--hr", [&](auto opt, auto& v) { o.heartRate = parseReal(opt, v); }},
        {"--amplitude", [&](auto opt, auto& v) { o.amplitudeUv = parseReal(opt, v); }},
        {"--pvc", [&](auto opt, auto& v) { append(o.ventricularBeats, parseBeatList(opt, v)); }},
        {"--pvc-every", [&](auto opt, auto& v) { o.ventricularEvery = parseInt(opt, v, 1, 1'000'000); }},
        {"--apc", [&](auto opt, auto& v) { append(o.atrialBeats, parseBeatList(opt, v)); }},
        {"--apc-every", [&](auto opt, auto& v) { o.atrialEvery = parseInt(opt, v, 1, 1'000'000); }},
        {"--pause", [&](auto opt, auto& v) { o.pauses.push_back(parsePause(opt, v)); }},
        {"--irregular", [&](auto opt, auto& v) { o.irregularity = parseReal(opt, v); }},
        {"--noise", [&](auto opt, auto& v) { o.noiseUv = parseReal(opt, v); }},
        {"--hum", [&](auto opt, auto& v) {
             // Remembering that a frequency was given lets settle() supply the default amplitude.
             o.humHz = parseInt(opt, v, 1, 1000);
             c.humFrequencyGiven = true;
         }},
        {"--hum-uv", [&](auto opt, auto& v) { o.humUv = parseReal(opt, v); }},
        {"--wander", [&](auto opt, auto& v) { o.wanderUv = parseReal(opt, v); }},
        {"--marks", [&](auto opt, auto& v) {
             // Every mark given in every use of --marks is collected; none is dropped here.
             for (std::string_view part : splitList(v, ','))
                 c.markSeconds.push_back(parseReal(opt, part));
         }},
        {"--start", [&](auto opt, auto& v) { o.start = parseStart(opt, v); }},
        {"--user", [&](auto, auto& v) { o.userName = v; }},
        {"--id", [&](auto, auto& v) { o.patientId = v; }},
        {"--remark", [&](auto, auto& v) { o.remark = v; }},
        {"--lead", [&](auto opt, auto& v) { o.leadCode = parseLead(opt, v); }},
        {"--band", [&](auto opt, auto& v) { parseBand(opt, v, o); }},
        {"--worst-level", [&](auto opt, auto& v) { o.worstRhythmLevel = std::uint8_t(parseInt(opt, v, 0, 4)); }},
        {"--seed", [&](auto opt, auto& v) { o.seed = std::uint32_t(parseInRange(opt, v, 0, 4294967295)); }},
        {"--output", [&](auto, auto& v) { c.output = v; }},
        {"-o", [&](auto, auto& v) { c.output = v; }},
    };
}

bool applyFlag(std::string_view option, CommandLine& c)
{
    // Options that take no value; parseCommandLine rejects "--raw=1".
    if (option == "--raw")
        c.options.header = mirvale::SynthHeader::Raw;
    else if (option == "--raw-times-out-of-range")
        c.options.header = mirvale::SynthHeader::RawTimesOutOfRange;
    else if (option == "--help" || option == "-h")
        c.help = true;
    else
        return false;
    return true;
}

// Default stream formatting, so 2.5 prints as "2.5" and 60 as "60".
std::string secondsText(double seconds)
{
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// Values that depend on other options are settled once everything has been read.
void settle(CommandLine& c)
{
    SynthOptions& o = c.options;
    // An amplitude given explicitly, even one that came before --hum, is kept; only zero is
    // replaced.
    if (c.humFrequencyGiven && o.humUv == 0)
        o.humUv = kDefaultHumUv;
    // Each mark must lie in [0, seconds) and becomes a sample index rounded down: 2.5 s at 200 Hz
    // gives sample 500.
    for (double seconds : c.markSeconds) {
        if (seconds < 0 || seconds >= o.seconds)
            fail("--marks", secondsText(seconds) + " s lies outside the recording of " +
                                secondsText(o.seconds) + " s");
        o.marks.push_back({std::int32_t(std::floor(seconds * o.sampleRate)), std::nullopt});
    }
    // The output is checked after the marks, so a bad mark is reported first.
    if (c.output.empty())
        throw UsageError("no output file: give -o FILE");
    // checkOptions reports a problem as non-empty text; empty text means the options are accepted.
    if (const std::string problem = mirvale::checkOptions(o); !problem.empty())
        throw UsageError(problem);
}

CommandLine parseCommandLine(int argc, char** argv)
{
    CommandLine c;
    const auto handlers = valueOptions(c);
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool inlineValue = false;
        // Only options starting with "--" are split at '=': "--rate=400" gives option "--rate" and
        // value "400". "-o=x" is not split and is reported as unknown.
        if (const std::size_t eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            inlineValue = true;
        }
        // Flags are looked up before the value options.
        if (applyFlag(option, c)) {
            if (inlineValue)
                throw UsageError(option + " takes no value");
            continue;
        }
        const auto handler = handlers.find(option);
        if (handler == handlers.end())
            throw UsageError("unknown option '" + option + "' (see --help)");
        // Without '=' the next argument is taken as the value even when it starts with '-', so
        // "--user -x" sets the name "-x".
        if (!inlineValue) {
            if (i + 1 >= argc)
                throw UsageError(option + " needs a value");
            value = argv[++i];
        }
        handler->second(option, value);
    }
    // With --help, settle() is skipped, so help needs no -o. Errors in parsing the options still
    // fail.
    if (!c.help)
        settle(c);
    return c;
}

// ---------------------------------------------------------------- files
// A file written next to its final place and renamed there, so that nobody sees half of it.
// What went wrong with one of the output files, as a line for the user.
std::string problem(const mirvale::PendingFile& file)
{
    // Maps the failed step of a file to words for the message, followed by the target path and the
    // error text.
    const char* what = file.failedStep() == mirvale::PendingFile::Step::Create ? "cannot create a file beside"
                       : file.failedStep() == mirvale::PendingFile::Step::Replace ? "cannot replace"
                                                                                 : "cannot write";
    return std::string(what) + " " + file.target().string() + ": " + std::strerror(file.error());
}

// Writes the recording and its beat list; each appears whole or not at all.
std::string writeFiles(const std::string& output, const mirvale::SynthRecording& rec)
{
    // The beat list text is built before either file is opened.
    const std::string csv = mirvale::beatsCsv(rec.beats);
    mirvale::PendingFile recording(output);
    mirvale::PendingFile beats(output + ".beats.csv");
    const std::string_view bytes(reinterpret_cast<const char*>(rec.fileBytes.data()), rec.fileBytes.size());
    // Both files are written in full before either is committed, so a write failure leaves both
    // targets untouched.
    if (!recording.write(bytes))
        return problem(recording);
    if (!beats.write(csv))
        return problem(beats);
    if (!recording.commit())
        return problem(recording);
    if (!beats.commit())
        return problem(beats);
    return {};
}

int complain(const std::string& problem, int status)
{
    std::cerr << kProgram << ": " << problem << '\n';
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    CommandLine commandLine;
    // Only usage errors are caught here; any other exception leaves main.
    try {
        commandLine = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
        return complain(e.what(), kExitUsage);
    }
    if (commandLine.help) {
        std::cout << kHelp;
        return 0;
    }
    // Synthesis runs only once the options have passed settle().
    const std::string problem = writeFiles(commandLine.output, mirvale::synthesise(commandLine.options));
    return problem.empty() ? 0 : complain(problem, kExitWriteFailed);
}
