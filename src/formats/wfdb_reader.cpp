// WFDB records: the .hea header (the record line and one line per signal) and the signal files
// it names, in format 16 (16-bit little-endian) and 212 (two 12-bit samples in three bytes).
// Signals that share a file are interleaved frame by frame. Multi-segment records, several
// samples per frame and the other storage formats are refused with a message.

#include "formats/format_readers.h"

#include "formats/ecg_leads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

namespace mirvale::formats {

namespace {

// Upper bound on the record line's signal count; parseHeader refuses any count outside 1 to 256.
constexpr int kMaxSignals = 256;
constexpr double kDefaultRate = 250.0;  // WFDB's default when the record line gives none
constexpr double kDefaultGain = 200.0;  // adu per unit, WFDB's default for a gain of 0 or none

// One signal line of the header. fileName names a data file beside the header, format ends up 16
// or 212, and byteOffset is where that file's frames begin. gain (adu per unit) and baseline (adu)
// turn a stored value into a physical one in readWfdbChannel.
struct WfdbSignal {
    std::string fileName;
    int format = 0;
    std::int64_t byteOffset = 0;
    double gain = kDefaultGain;
    double baseline = 0.0;
    std::string unit = "mV";
    std::string description;
};

// The record line's values plus one entry per signal line, in header order; a signal's index here
// is its channel number.
struct WfdbHeader {
    double rate = kDefaultRate;
    std::int64_t samples = -1;  // -1: as many as the signal files hold
    std::optional<LocalDateTime> start;
    std::vector<WfdbSignal> signals;
};

// Splits on any run of whitespace, so tabs and repeated spaces count as one separator and a blank
// line gives an empty vector.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

template <typename T>
std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value))
            return std::nullopt;
    return value;
}

// A start of the time of day only, with no date: the date fields are 0, and its `time` counts
// from a day of no meaning so that later clock times follow from it.
LocalDateTime clockOnly(int hour, int minute, int second)
{
    LocalDateTime start = makeLocalDateTime(1970, 1, 2, hour, minute, second);
    start.year = start.month = start.day = 0;
    return start;
}

// "HH:MM:SS[.sss]" and "DD/MM/YYYY"; WFDB's 0:00:00 when the record line gives no time.
std::optional<LocalDateTime> startOf(const std::vector<std::string>& fields, std::size_t at)
{
    // No time field means midnight on the clock only; nullopt comes only from a time that is
    // present but malformed.
    if (fields.size() <= at)
        return clockOnly(0, 0, 0);
    int hms[3] = {0, 0, 0};
    std::string_view time = fields[at];
    // Drops any fraction of a second: "12:30:45.250" is read as "12:30:45".
    time = time.substr(0, time.find('.'));
    std::vector<int> parts;
    // The loop also runs when from equals the size, so a trailing colon yields an empty last part,
    // which number refuses; "12:" gives nullopt.
    for (std::size_t from = 0; from <= time.size();) {
        const std::size_t colon = std::min(time.find(':', from), time.size());
        const auto part = number<int>(time.substr(from, colon - from));
        // The bound of 3540 is loose; the real ranges are checked once the parts are placed.
        if (!part || *part < 0 || *part > 59 * 60)
            return std::nullopt;
        parts.push_back(*part);
        from = colon + 1;
    }
    if (parts.empty() || parts.size() > 3)
        return std::nullopt;
    // Parts are right-aligned into hours, minutes, seconds: "30:45" gives {0, 30, 45} and "45"
    // gives {0, 0, 45}.
    std::copy(parts.begin(), parts.end(), hms + (3 - parts.size()));
    if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59)
        return std::nullopt;
    // A date is optional. If it is malformed or out of range, the start stays a clock-only time
    // rather than failing the header.
    if (fields.size() > at + 1) {
        const std::string& date = fields[at + 1];
        // Without a slash, substr takes the whole text, but slash2 stays npos, so no date is used.
        // "25/12/2020" gives day 25, month 12, year 2020.
        const auto d = number<int>(std::string_view(date).substr(0, date.find('/')));
        const auto slash = date.find('/');
        const auto slash2 = slash == std::string::npos ? slash : date.find('/', slash + 1);
        if (d && slash2 != std::string::npos) {
            const auto m = number<int>(std::string_view(date).substr(slash + 1, slash2 - slash - 1));
            const auto y = number<int>(std::string_view(date).substr(slash2 + 1));
            if (m && y && *d >= 1 && *d <= 31 && *m >= 1 && *m <= 12 && *y >= 1900 && *y <= 2200)
                return makeLocalDateTime(*y, *m, *d, hms[0], hms[1], hms[2]);
        }
    }
    return clockOnly(hms[0], hms[1], hms[2]);
}

// "212", "16+512", "16x2", "16:3" (the skew is taken as 0).
void parseFormat(const std::filesystem::path& file, int line, const std::string& text, WfdbSignal& signal)
{
    const std::string_view field = text;
    // digits is the length of the leading digit run: "16+512" gives 2, so the format is 16 and
    // rest is "+512", which sets byteOffset to 512.
    const std::size_t digits = std::min(field.find_first_not_of("0123456789"), field.size());
    const auto format = number<int>(field.substr(0, digits));
    if (!format)
        fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": '" + text + "' is no storage format");
    if (*format != 16 && *format != 212)
        fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": storage format " + std::to_string(*format) +
                                              " is not supported (16 and 212 are)");
    signal.format = *format;
    std::string_view rest = field.substr(digits);
    // The suffixes are taken in the order x, then ':', then '+'. Any other order leaves rest
    // non-empty and reaches the final check.
    if (!rest.empty() && rest[0] == 'x') {
        // The count ends at a skew or an offset: in "16x1+8", rest "x1+8" has end 2, the count is
        // "1" and rest becomes "+8".
        const std::size_t end = std::min(rest.find_first_of(":+", 1), rest.size());
        const auto perFrame = number<int>(rest.substr(1, end - 1));
        if (!perFrame || *perFrame != 1)
            fail(FormatStatus::BadFile, file, "line " + std::to_string(line) +
                                                  ": several samples per frame are not supported");
        rest = rest.substr(end);
    }
    if (!rest.empty() && rest[0] == ':') {
        const std::size_t end = std::min(rest.find('+'), rest.size());
        // The skew must be an integer but is not stored; "16:3" reads the same as "16".
        if (!number<int>(rest.substr(1, end - 1)))
            fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": '" + text + "' has no valid skew");
        rest = rest.substr(end);
    }
    if (!rest.empty() && rest[0] == '+') {
        const auto offset = number<std::int64_t>(rest.substr(1));
        if (!offset || *offset < 0)
            fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": '" + text + "' has no valid byte offset");
        signal.byteOffset = *offset;
        rest = {};
    }
    if (!rest.empty())
        fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": '" + text + "' is no storage format");
}

// "200", "200(1024)", "200/uV", "200(0)/mV"; the baseline defaults to the ADC zero, set later.
void parseGain(const std::filesystem::path& file, int line, const std::string& text, WfdbSignal& signal,
               bool& baselineGiven)
{
    std::string_view field = text;
    // The unit is split off first, so "200(0)/mV" leaves "200(0)" with unit "mV". Without a slash
    // the unit stays "mV".
    const std::size_t slash = field.find('/');
    if (slash != std::string_view::npos) {
        signal.unit = std::string(field.substr(slash + 1));
        field = field.substr(0, slash);
    }
    const std::size_t paren = field.find('(');
    if (paren != std::string_view::npos) {
        // The baseline lies between '(' and a final ')'. For "200(1024)" (size 9, paren at 3) the
        // slice is 9-3-2 = 4 characters, "1024".
        if (field.back() != ')')
            fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": '" + text + "' is no valid gain");
        const auto baseline = number<double>(field.substr(paren + 1, field.size() - paren - 2));
        if (!baseline)
            fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": '" + text + "' has no valid baseline");
        signal.baseline = *baseline;
        // Tells parseHeader not to replace this baseline with the ADC zero field.
        baselineGiven = true;
        field = field.substr(0, paren);
    }
    const auto gain = number<double>(field);
    if (!gain || *gain < 0.0)
        fail(FormatStatus::BadFile, file, "line " + std::to_string(line) + ": gain '" + text + "' is not a positive number");
    // Negative gains are refused, but 0 is accepted and becomes 200.
    signal.gain = *gain == 0.0 ? kDefaultGain : *gain;
}

WfdbHeader parseHeader(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        fail(FormatStatus::CannotOpen, file, std::filesystem::exists(file, error) ? "not a regular file" : "no such file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail(FormatStatus::CannotOpen, file, "cannot be read");
    // A header is a few lines; a long one is no header.
    constexpr std::size_t kMaxHeaderBytes = 1 << 20;
    // On error, file_size with an error_code returns the largest uintmax_t, so an unreadable size
    // also fails here.
    if (std::filesystem::file_size(file, error) > kMaxHeaderBytes)
        fail(FormatStatus::BadFile, file, "too long for a WFDB header");

    WfdbHeader header;
    // Stays -1 until the first non-blank line, the record line, has been read; later lines are
    // signal lines.
    int signalCount = -1;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // '#' starts a comment anywhere on a line, so a line holding only a comment becomes empty
        // and is skipped.
        const std::string content = line.substr(0, line.find('#'));
        const auto fields = words(content);
        if (fields.empty())
            continue;
        if (signalCount < 0) {
            // A record name with a '/' ("rec/3") marks a multi-segment record.
            if (fields[0].find('/') != std::string::npos)
                fail(FormatStatus::BadFile, file, "a multi-segment record: only single-segment records are supported");
            const auto count = fields.size() > 1 ? number<int>(fields[1]) : std::nullopt;
            if (!count || *count < 1 || *count > kMaxSignals)
                fail(FormatStatus::BadFile, file, "line " + std::to_string(lineNumber) +
                                                      ": no valid number of signals (1 to " + std::to_string(kMaxSignals) + ")");
            signalCount = *count;
            if (fields.size() > 2) {
                // The frequency may carry "/counter" or "(base)" suffixes, which are cut off:
                // "360/1(0)" is read as 360.
                const std::string_view rate = std::string_view(fields[2]).substr(0, fields[2].find_first_of("/("));
                const auto value = number<double>(rate);
                if (!value || *value <= 0.0)
                    fail(FormatStatus::BadFile, file, "line " + std::to_string(lineNumber) + ": sampling frequency '" +
                                                          fields[2] + "' is not a positive number");
                header.rate = *value;
            }
            if (fields.size() > 3) {
                const auto samples = number<std::int64_t>(fields[3]);
                if (!samples || *samples < 0)
                    fail(FormatStatus::BadFile, file, "line " + std::to_string(lineNumber) + ": number of samples '" +
                                                          fields[3] + "' is not a count");
                // A count of 0 is treated like none, leaving -1 so that framesOf counts frames
                // from the signal files.
                if (*samples > 0)
                    header.samples = *samples;
            }
            // Fields 4 and 5 are the base time and date; a malformed time leaves start empty
            // without failing.
            header.start = startOf(fields, 4);
            continue;
        }
        // Reading stops at the declared count, so surplus lines are never parsed as signals.
        if (static_cast<int>(header.signals.size()) == signalCount)
            break;  // what follows the signal lines (info strings) does not matter here
        if (fields.size() < 2)
            fail(FormatStatus::BadFile, file, "line " + std::to_string(lineNumber) + ": a signal line needs a file name and a format");
        WfdbSignal signal;
        signal.fileName = fields[0];
        parseFormat(file, lineNumber, fields[1], signal);
        bool baselineGiven = false;
        if (fields.size() > 2)
            parseGain(file, lineNumber, fields[2], signal, baselineGiven);
        // Field 4 is the ADC zero. After file name, format, gain and ADC resolution, it serves as
        // the baseline only when the gain field gave none.
        if (fields.size() > 4 && !baselineGiven) {
            const auto zero = number<double>(fields[4]);
            if (!zero)
                fail(FormatStatus::BadFile, file, "line " + std::to_string(lineNumber) + ": ADC zero '" + fields[4] + "' is not a number");
            signal.baseline = *zero;
        }
        // Fields 8 and after form the description, rejoined with single spaces, so the header's
        // own spacing is lost.
        for (std::size_t i = 8; i < fields.size(); ++i)
            signal.description += (i > 8 ? " " : "") + fields[i];
        header.signals.push_back(std::move(signal));
    }
    if (signalCount < 0)
        fail(FormatStatus::BadFile, file, "no record line: not a WFDB header");
    // Too few signal lines is an error, but a header with extra lines is not.
    if (static_cast<int>(header.signals.size()) < signalCount)
        fail(FormatStatus::BadFile, file, "the record line gives " + std::to_string(signalCount) + " signals, but only " +
                                              std::to_string(header.signals.size()) + " signal lines follow");
    return header;
}

// The signals stored in one file: consecutive lines with the same file name.
struct SignalGroup {
    int first = 0;
    int count = 0;
};

// Grows outward from signal over neighbouring lines with the same file name. For names a, a, b, a,
// signal 1 gives {0, 2} and signal 3 gives {3, 1}, since lines that are not adjacent form separate
// groups.
SignalGroup groupOf(const WfdbHeader& header, int signal)
{
    SignalGroup group{signal, 1};
    const std::string& name = header.signals[static_cast<std::size_t>(signal)].fileName;
    while (group.first > 0 && header.signals[static_cast<std::size_t>(group.first - 1)].fileName == name)
        --group.first;
    group.count = signal - group.first + 1;
    while (group.first + group.count < static_cast<int>(header.signals.size()) &&
           header.signals[static_cast<std::size_t>(group.first + group.count)].fileName == name)
        ++group.count;
    return group;
}

// The name is joined to the header's folder, so a data file is looked up beside the header
// whatever the working directory.
std::filesystem::path dataFileOf(const std::filesystem::path& file, const WfdbSignal& signal)
{
    // Only a file beside the header: no other folder, no standard input.
    if (signal.fileName == "-" || signal.fileName == "~" || signal.fileName.find('/') != std::string::npos ||
        signal.fileName == "." || signal.fileName == "..")
        fail(FormatStatus::BadFile, file, "signal file '" + signal.fileName + "' is not a file beside the header");
    return file.parent_path() / signal.fileName;
}

// Frames a group's file holds after its byte offset.
std::int64_t framesIn(std::int64_t bytes, const WfdbSignal& signal, int groupSize)
{
    // Format 16 takes two bytes per sample, so 1000 bytes with 2 signals hold 250 frames. For 212,
    // 11 bytes hold 11/3*2 + 1 = 7 samples, and with 2 signals that is 3 whole frames.
    if (signal.format == 16)
        return bytes / (2 * groupSize);
    // Two samples in three bytes; two bytes at the end hold one more.
    return (bytes / 3 * 2 + (bytes % 3 == 2 ? 1 : 0)) / groupSize;
}

// dataFile receives the path of channel's signal file. The result is the header's sample count
// when one is given, after checking that the file holds at least that many frames; otherwise it is
// the count of whole frames in the file.
std::int64_t framesOf(const std::filesystem::path& file, const WfdbHeader& header, int channel, std::filesystem::path& dataFile)
{
    const WfdbSignal& signal = header.signals[static_cast<std::size_t>(channel)];
    const SignalGroup group = groupOf(header, channel);
    // One frame stride and one starting byte serve the whole file, so every signal in the group
    // must share the format and the offset.
    for (int i = group.first; i < group.first + group.count; ++i)
        if (header.signals[static_cast<std::size_t>(i)].format != signal.format ||
            header.signals[static_cast<std::size_t>(i)].byteOffset != signal.byteOffset)
            fail(FormatStatus::BadFile, file, "the signals of '" + signal.fileName + "' differ in format or offset");
    dataFile = dataFileOf(file, signal);
    std::error_code error;
    if (!std::filesystem::is_regular_file(dataFile, error))
        fail(FormatStatus::CannotOpen, file, "its signal file '" + signal.fileName + "' is missing");
    const auto length = static_cast<std::int64_t>(std::filesystem::file_size(dataFile, error));
    if (error)
        fail(FormatStatus::CannotOpen, file, "its signal file '" + signal.fileName + "' cannot be read");
    // An offset past the end counts as zero bytes, giving zero frames rather than a negative
    // count.
    const std::int64_t frames = framesIn(std::max<std::int64_t>(length - signal.byteOffset, 0), signal, group.count);
    if (header.samples >= 0 && header.samples > frames)
        fail(FormatStatus::BadFile, file, "the header gives " + std::to_string(header.samples) + " samples per signal, but '" +
                                              signal.fileName + "' holds only " + std::to_string(frames));
    return header.samples >= 0 ? header.samples : frames;
}

// Treats the low 12 bits as two's complement: 0x7FF gives 2047, 0x800 gives -2048 and 0xFFF gives
// -1.
std::int32_t signExtend12(unsigned value)
{
    return static_cast<std::int32_t>(value & 0x800 ? static_cast<int>(value) - 0x1000 : static_cast<int>(value));
}

}  // namespace

// Parses the header on each call. Signal files are opened only when the header gives no sample
// count, to count the frames each one holds.
RecordingLayout readWfdbLayout(const std::filesystem::path& file)
{
    const WfdbHeader header = parseHeader(file);
    RecordingLayout layout;
    layout.formatName = "WFDB";
    layout.start = header.start;
    for (int i = 0; i < static_cast<int>(header.signals.size()); ++i) {
        const WfdbSignal& signal = header.signals[static_cast<std::size_t>(i)];
        SignalChannel channel;
        channel.label = signal.description;
        channel.unit = signal.unit;
        channel.sampleRate = header.rate;
        channel.sampleCount = header.samples;
        // Marked as an ECG lead only when the description is a known lead label and sampleUnitsPer
        // accepts the unit.
        channel.ecgLead = isEcgLeadLabel(signal.description) && sampleUnitsPer(signal.unit) > 0.0;
        if (header.samples < 0) {
            std::filesystem::path dataFile;
            channel.sampleCount = framesOf(file, header, i, dataFile);
        }
        layout.channels.push_back(std::move(channel));
    }
    return layout;
}

ChannelSamples readWfdbChannel(const std::filesystem::path& file, int channel, const ReadProgress& progress)
{
    const WfdbHeader header = parseHeader(file);
    // The channel index is zero-based, but the message counts from 1.
    if (channel < 0 || channel >= static_cast<int>(header.signals.size()))
        fail(FormatStatus::NoChannel, file, "there is no channel " + std::to_string(channel + 1) + " (the record has " +
                                                std::to_string(header.signals.size()) + ")");
    const WfdbSignal& signal = header.signals[static_cast<std::size_t>(channel)];
    std::filesystem::path dataFile;
    const std::int64_t frames = framesOf(file, header, channel, dataFile);  // checked against the file's length
    const SignalGroup group = groupOf(header, channel);
    // The channel's position inside each interleaved frame.
    const int column = channel - group.first;

    ChannelSamples samples;
    // physical = digital * unitsPerStep + physicalAtZero = (digital - baseline) / gain. With gain
    // 200 and baseline 1024, digital 1224 gives 1.0.
    samples.unitsPerStep = 1.0 / signal.gain;
    samples.physicalAtZero = -signal.baseline / signal.gain;
    // The full range of a 16-bit and of a 12-bit two's-complement sample.
    samples.digitalMin = signal.format == 16 ? -32768 : -2048;
    samples.digitalMax = signal.format == 16 ? 32767 : 2047;
    samples.digital.resize(static_cast<std::size_t>(frames));

    std::ifstream in(dataFile, std::ios::binary);
    in.seekg(signal.byteOffset);
    // Chunks of an even number of frames, so that format 212 chunks start on a whole byte.
    constexpr std::int64_t kChunkFrames = 8192;
    // Each frame holds one sample of every signal in the group, so the stride between this
    // channel's samples is group.count.
    const std::int64_t frameSamples = group.count;
    std::vector<std::uint8_t> bytes;
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t count = std::min(kChunkFrames, frames - done);
        const std::int64_t flat = count * frameSamples;
        // A 212 chunk needs ceil(3 * flat / 2) bytes: 5 samples need (15 + 1) / 2 = 8. Every full
        // chunk has an even flat count, so only the last chunk can end inside a byte triple.
        const std::int64_t wanted = signal.format == 16 ? 2 * flat : (flat * 3 + 1) / 2;
        bytes.assign(static_cast<std::size_t>(wanted), 0);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(wanted));
        // The last odd 212 sample needs only two of its pair's three bytes.
        if (in.gcount() < wanted)
            fail(FormatStatus::BadFile, file, "signal file '" + signal.fileName + "' ends early");
        for (std::int64_t f = 0; f < count; ++f) {
            // s is the sample's index within this chunk's bytes, not within the whole file.
            const std::int64_t s = f * frameSamples + column;
            std::int32_t value = 0;
            if (signal.format == 16) {
                // Low byte first; casting to int16_t sign-extends, so bytes 0xFF 0xFF give -1.
                value = static_cast<std::int16_t>(bytes[std::size_t(2 * s)] | bytes[std::size_t(2 * s + 1)] << 8);
            } else {
                const std::size_t pair = static_cast<std::size_t>(s / 2) * 3;
                // A sample pair shares three bytes. The even sample is byte 0 plus the low nibble
                // of byte 1 as its top bits. The odd sample is the high nibble of byte 1 as its
                // top bits plus byte 2.
                if (s % 2 == 0)
                    value = signExtend12(bytes[pair] | (bytes[pair + 1] & 0x0Fu) << 8);
                else
                    value = signExtend12((bytes[pair + 1] & 0xF0u) << 4 | bytes[pair + 2]);
            }
            samples.digital[static_cast<std::size_t>(done + f)] = value;
        }
        done += count;
        // Progress is reported as a fraction after each chunk; a false return stops the read as
        // cancelled.
        if (progress && !progress(double(done) / double(frames)))
            fail(FormatStatus::Cancelled, file, "cancelled");
    }
    return samples;
}

}  // namespace mirvale::formats
