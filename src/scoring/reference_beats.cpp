/*
 * Reads a list of reference beats from disk and turns it into ascending sample positions with a
 * sample rate. readReferenceBeats loads the whole file through readWhole and picks parseBeatCsv or
 * parseMitAnnotations by the .csv extension. It puts the quoted file name in front of any parser
 * message, then settles the rate: a given rate wins, and a CSV or an annotation file with its own
 * time-resolution note keeps what it has. Otherwise the .hea header beside the file is read with
 * headerSampleRate. Both parsers use trimmed, referenceRate and the beat filters, and fail through
 * malformed, which leaves the beats empty.
 */
#include "reference_beats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace mirvale {

namespace {

// Codes of the MIT format's pseudo-annotations: they modify the annotation they follow (NUM,
// SUB, CHN, AUX) or lengthen the time to the next one (SKIP).
constexpr int kSkip = 59;
constexpr int kNum = 60;
constexpr int kSub = 61;
constexpr int kChn = 62;
constexpr int kAux = 63;
// Codes up to this one are annotations that move the time. Codes above it that are not one of the
// pseudo-annotation codes above stop the parse as unknown.
constexpr int kLastAnnotationCode = 49;
// An AUX text is searched for the time resolution only when it follows a note at time 0.
constexpr int kNote = 22;

// A note at time 0 whose text starts so gives the annotations' time resolution.
constexpr std::string_view kTimeResolution = "## time resolution: ";

// Larger than any annotation file or beat list a recording can have.
constexpr std::uintmax_t kMaxReferenceBytes = 256u << 20;

// Rates a reference can sensibly have, in samples per second.
constexpr double kMinRate = 1.0;
constexpr double kMaxRate = 100'000.0;

// Every parser failure comes back through this with empty beats. readReferenceBeats later puts the
// quoted file name before parser messages.
ReferenceOutcome malformed(std::string message)
{
    return {ReferenceStatus::Malformed, std::move(message), {}};
}

// Strips whitespace at both ends, including the '\r' of a CRLF line end. The cast to unsigned char
// keeps std::isspace defined for bytes above 127.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts only a whole trimmed integer. "12x" fails because from_chars stops before the end, and
// an empty text fails as well. A '-' sign parses, so negatives reach the caller, which rejects
// them.
std::optional<std::int64_t> parseSample(std::string_view text)
{
    text = trimmed(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::string quoted(const std::filesystem::path& file)
{
    return "'" + file.string() + "'";
}

// The comparison is case-insensitive, so "100.CSV" is read as a CSV too.
bool endsWithCsv(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".csv";
}

// The whole of a regular file, or the reason it cannot be had.
std::optional<std::string> readWhole(const std::filesystem::path& file, std::string& problem)
{
    // The status check comes first so that a missing file, a directory or a device each get their
    // own message, and the size cap applies before any byte is read.
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error) {
        problem = "cannot open " + quoted(file) + ": " + error.message();
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        problem = "cannot open " + quoted(file) + ": not a regular file";
        return std::nullopt;
    }
    if (std::filesystem::file_size(file, error) > kMaxReferenceBytes) {
        problem = quoted(file) + " is too large for a list of reference beats";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problem = "cannot open " + quoted(file) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The file is opened in binary mode so the MIT words and the CSV line ends arrive unchanged.
    // in.bad() then tells a read error apart from the normal end of file.
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        problem = "cannot read " + quoted(file);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// Uses the same whole-text rule as parseSample, but for a double. NaN, infinities and anything
// outside 1 to 100000 are refused: "0" and "200000" give nothing, while "128.5" gives 128.5.
std::optional<double> referenceRate(std::string_view text)
{
    text = trimmed(text);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value < kMinRate ||
        value > kMaxRate)
        return std::nullopt;
    return value;
}

bool isBeatCode(int code)
{
    // NORMAL LBBB RBBB ABERR PVC FUSION NPC APC SVPB VESC NESC PACE UNKNOWN (1-13), BBB (25),
    // LEARN (30), AESC (34), SVESC (35), PFUS (38), RONT (41).
    return (code >= 1 && code <= 13) || code == 25 || code == 30 || code == 34 || code == 35 || code == 38 ||
           code == 41;
}

// The match is exact and case-sensitive: "n" and "N" both count as beats, but "N " untrimmed or
// "NN" does not.
bool isBeatSymbol(std::string_view symbol)
{
    static constexpr std::array<std::string_view, 19> kSymbols = {"N", "L", "R", "B", "A", "a", "J", "S", "V", "r",
                                                                   "F", "e", "j", "n", "E", "/", "f", "Q", "?"};
    return std::find(kSymbols.begin(), kSymbols.end(), symbol) != kSymbols.end();
}

// Walks 16-bit little-endian words. The top 6 bits are the code and the low 10 bits a value: the
// time step of an annotation, or the text length of AUX. Example: bytes 0x05 0x04 make w = 0x0405,
// so code 1 (a beat) 5 samples after the previous annotation. A zero word ends the walk, and
// running out of bytes before it is an error. lastCode and lastTime remember the latest real
// annotation so that an AUX that follows can be tied to it.
ReferenceOutcome parseMitAnnotations(std::span<const std::uint8_t> bytes)
{
    ReferenceOutcome outcome;
    std::int64_t time = 0;
    int lastCode = -1;
    std::int64_t lastTime = -1;
    std::size_t at = 0;
    // Callers check that two bytes remain at `offset` before calling this.
    const auto word = [&](std::size_t offset) {
        return static_cast<unsigned>(bytes[offset]) | static_cast<unsigned>(bytes[offset + 1]) << 8;
    };
    for (;;) {
        if (at + 2 > bytes.size())
            return malformed(bytes.empty() ? "not an annotation file: it is empty"
                                           : "not an annotation file, or cut short: no end mark after byte " +
                                                 std::to_string(at));
        const unsigned w = word(at);
        const int code = static_cast<int>(w >> 10);
        const unsigned value = w & 0x3FF;
        const std::size_t wordAt = at;
        at += 2;
        if (w == 0)
            break;
        if (code == kSkip) {
            // The skip word is followed by four more bytes holding the 32-bit interval.
            if (at + 4 > bytes.size())
                return malformed("cut short in the time skip at byte " + std::to_string(wordAt));
            // The interval is 32 bits in PDP-11 order: the high half first, each half little-endian.
            const auto interval = static_cast<std::int32_t>(word(at) << 16 | word(at + 2));
            at += 4;
            time += interval;
            // A negative interval may move the time back, but never below sample 0.
            if (time < 0)
                return malformed("a time skip at byte " + std::to_string(wordAt) + " goes before the start");
        } else if (code == kNum || code == kSub || code == kChn) {
            // Number, subtype and signal of the annotation before: no bearing on where beats are.
        } else if (code == kAux) {
            // The text is padded to an even length so the next word stays aligned. A 5-byte text
            // takes 6 bytes, and `value` still reads only the 5.
            const std::size_t length = value + (value & 1u);
            if (at + length > bytes.size())
                return malformed("cut short in the text at byte " + std::to_string(wordAt));
            const std::string_view text(reinterpret_cast<const char*>(bytes.data() + at), value);
            at += length;
            if (lastCode == kNote && lastTime == 0 && text.starts_with(kTimeResolution)) {
                const std::string_view rateText = text.substr(kTimeResolution.size());
                // The rate text ends at the first NUL byte, so a terminator inside the stated
                // length is not part of the number.
                const auto rate = referenceRate(rateText.substr(0, rateText.find('\0')));
                if (!rate)
                    return malformed("the time resolution '" + std::string(rateText) + "' is not a rate");
                outcome.beats.sampleRate = rate;
            }
        } else if (code > kLastAnnotationCode) {
            return malformed("not an annotation file: unknown code " + std::to_string(code) + " at byte " +
                             std::to_string(wordAt));
        } else {
            // Each annotation's value is its distance from the one before, so the time
            // accumulates. NUM, SUB, CHN and AUX words never move it.
            time += value;
            lastCode = code;
            lastTime = time;
            if (isBeatCode(code))
                outcome.beats.samples.push_back(time);
            else
                ++outcome.beats.otherLabels;
        }
    }
    // Annotations are stored in time order; a beat list sorted either way is what the comparison needs.
    std::stable_sort(outcome.beats.samples.begin(), outcome.beats.samples.end());
    return outcome;
}

// Splits the text at '\n', trims each line and skips blank ones. Only the first non-blank line may
// fail to parse, and it is then taken for a header. Any later unparsable or negative sample is an
// error naming its 1-based line. A line whose second field is a non-beat symbol is counted in
// otherLabels, while an empty or absent symbol counts as a beat. Example: "sample,symbol", "10,N",
// "20,+", "30" gives beats 10 and 30 and one other label.
ReferenceOutcome parseBeatCsv(std::string_view text)
{
    ReferenceOutcome outcome;
    std::size_t lineNumber = 0;
    bool firstLine = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        if (line.empty())
            continue;
        const std::size_t comma = line.find(',');
        const std::string_view first = line.substr(0, comma);
        const auto sample = parseSample(first);
        if (firstLine) {
            firstLine = false;
            if (!sample)
                continue;  // the header
        }
        if (!sample)
            return malformed("line " + std::to_string(lineNumber) + ": '" + std::string(trimmed(first)) +
                             "' is not a sample number");
        if (*sample < 0)
            return malformed("line " + std::to_string(lineNumber) + ": negative sample number " +
                             std::to_string(*sample));
        if (comma != std::string_view::npos) {
            std::string_view symbol = line.substr(comma + 1);
            symbol = trimmed(symbol.substr(0, symbol.find(',')));
            if (!symbol.empty() && !isBeatSymbol(symbol)) {
                ++outcome.beats.otherLabels;
                continue;
            }
        }
        outcome.beats.samples.push_back(*sample);
    }
    // The CSV rows may come in any order, so the positions are sorted before use.
    std::sort(outcome.beats.samples.begin(), outcome.beats.samples.end());
    return outcome;
}

// The first non-blank line not starting with '#' is the record line, and only it is read. It is
// split at spaces and tabs: fewer than two fields give nothing, exactly two give 250, and
// otherwise the third field, cut at '/' or '(', must be a rate. Example: "100 2 360/1(0) 650000"
// gives 360.
std::optional<double> headerSampleRate(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // name[/segments] signals [frequency[/counter[(base)]] [length ...]]
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t start = line.find_first_not_of(" \t", at);
            if (start == std::string_view::npos)
                break;
            const std::size_t stop = std::min(line.find_first_of(" \t", start), line.size());
            fields.push_back(line.substr(start, stop - start));
            at = stop;
        }
        if (fields.size() < 2)
            return std::nullopt;
        if (fields.size() < 3)
            return 250.0;
        const std::string_view frequency = fields[2].substr(0, fields[2].find_first_of("/("));
        return referenceRate(frequency);
    }
    return std::nullopt;
}

ReferenceOutcome readReferenceBeats(const std::filesystem::path& file, std::optional<double> rate)
{
    std::string problem;
    const auto bytes = readWhole(file, problem);
    if (!bytes)
        return {ReferenceStatus::CannotOpen, problem, {}};

    const bool csv = endsWithCsv(file);
    ReferenceOutcome outcome =
        csv ? parseBeatCsv(*bytes)
            : parseMitAnnotations({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    // Parser messages carry no file name, so the file and the format it failed as are put in front
    // here.
    if (outcome.status != ReferenceStatus::Ok) {
        outcome.message = quoted(file) + (csv ? " is not a CSV of beats: " : " is not a WFDB annotation file: ") +
                          outcome.message;
        return outcome;
    }
    // A given rate overrides even a rate the annotation file states itself.
    if (rate) {
        outcome.beats.sampleRate = rate;
        return outcome;
    }
    // A CSV with no given rate keeps sampleRate empty and is still Ok, whereas an annotation file
    // goes on to look for its header.
    if (csv || outcome.beats.sampleRate)
        return outcome;

    // An annotation file counts in its record's samples; the record header tells their rate.
    std::filesystem::path header = file;
    // 100.atr becomes 100.hea; only the last extension is replaced.
    header.replace_extension(".hea");
    std::error_code error;
    // A failed status check counts the same as a missing header and gives NoRate.
    if (!std::filesystem::is_regular_file(header, error))
        return {ReferenceStatus::NoRate,
                quoted(file) + " does not say its sample rate and there is no record header " + quoted(header) +
                    " beside it",
                {}};
    const auto text = readWhole(header, problem);
    if (!text)
        return {ReferenceStatus::CannotOpen, problem, {}};
    outcome.beats.sampleRate = headerSampleRate(*text);
    if (!outcome.beats.sampleRate)
        return malformed(quoted(header) + " is not a WFDB record header: no record line with a usable sample rate");
    return outcome;
}

}  // namespace mirvale
