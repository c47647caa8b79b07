#include "export/record_export.h"

#include "record/ecg_record.h"
#include "record/posix_file.h"
#include "record/record_file.h"
#include "record/record_file_io.h"
#include "record/replace_file.h"

#include <edflib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stop_token>
#include <vector>

namespace mirvale {

namespace {

namespace fs = std::filesystem;

constexpr int kEdfDigitalMin = -32768;
constexpr int kEdfDigitalMax = 32767;
constexpr int kBdfDigitalMin = -8388608;
constexpr int kBdfDigitalMax = 8388607;
// EDF's numeric header fields hold 8 characters: the physical limits in uV must print in that.
constexpr double kLargestPrintable = 99999999.0;
constexpr double kSmallestPrintable = -9999999.0;
// The recording's unit is 0.1 uV.
constexpr double kUvPerUnit = 0.1;
// EDFlib counts annotation times in 100 us and data record lengths in 10 us.
constexpr long long kAnnotationUnitsPerSecond = 10000;
constexpr long long kRecordUnitsPerSecond = 100000;
// EDFlib keeps one annotation per data record in each annotation signal, and allows 64 of them.
constexpr int kMaxAnnotationSignals = 64;
// EDFlib keeps the first 40 bytes of an annotation's text.
constexpr std::size_t kMaxAnnotationBytes = 40;

// EDFlib's open and close share a table of files without a lock of their own.
std::mutex g_edflibFiles;

std::string quoted(const fs::path& file)
{
    return "'" + file.string() + "'";
}

ExportOutcome failure(ExportStatus status, std::string message)
{
    ExportOutcome outcome;
    outcome.status = status;
    outcome.message = std::move(message);
    return outcome;
}

std::string errnoText(int error)
{
    return error ? std::strerror(error) : "unknown error";
}

// Maps the recording's samples (0.1 uV) to the format's digital values.
class Scaler {
public:
    Scaler(const ExportScaling& scaling, std::int64_t shift) : scaling_(scaling), shift_(shift) {}

    int digital(std::int32_t sample) const
    {
        if (scaling_.exact)
            return static_cast<int>(sample - shift_);
        const double uv = sample * kUvPerUnit;
        const double steps = std::round((uv - scaling_.physicalMinUv) / scaling_.stepUv());
        const double value = scaling_.digitalMin + steps;
        return static_cast<int>(std::clamp(value, double(scaling_.digitalMin), double(scaling_.digitalMax)));
    }

private:
    ExportScaling scaling_;
    std::int64_t shift_;
};

// The range the samples [lo, hi] take in the format: the samples themselves when their spread
// fits the format's bits (moved as a whole when they lie outside its digital range), else the
// recording's range in whole microvolts spread over all the format's steps. Nothing when the
// range cannot be labelled in EDF's 8-character fields.
std::optional<Scaler> chooseScaling(std::int32_t lo, std::int32_t hi, ExportFormat format, ExportScaling& scaling)
{
    const int dMin = format == ExportFormat::Bdf ? kBdfDigitalMin : kEdfDigitalMin;
    const int dMax = format == ExportFormat::Bdf ? kBdfDigitalMax : kEdfDigitalMax;
    std::int64_t low = lo;
    std::int64_t high = std::max<std::int64_t>(hi, low + 1);  // a flat line still needs a range
    const bool printableInTenths = low >= -999999 && high <= 9999999;  // "-99999.9" .. "999999.9"
    if (high - low <= std::int64_t{dMax} - dMin && printableInTenths) {
        const std::int64_t shift = low >= dMin && high <= dMax ? 0 : low - dMin;
        scaling = {static_cast<int>(low - shift), static_cast<int>(high - shift), low * kUvPerUnit,
                   high * kUvPerUnit, true};
        return Scaler(scaling, shift);
    }
    const double physicalMin = std::floor(low * kUvPerUnit);
    const double physicalMax = std::ceil(high * kUvPerUnit);
    if (physicalMin < kSmallestPrintable || physicalMax > kLargestPrintable)
        return std::nullopt;
    scaling = {dMin, dMax, physicalMin, physicalMax, false};
    return Scaler(scaling, 0);
}

// Samples per data record: one second's when the recording is whole seconds long, else a length
// between half a second and ten seconds that divides the recording, so that no record needs
// filling; one second (the last record filled up) when there is none.
int recordLength(std::int64_t samples, int rate)
{
    if (samples % rate == 0)
        return rate;
    for (int distance = 1; distance <= 9 * rate; ++distance) {
        for (const int k : {rate - distance, rate + distance}) {
            if (k >= rate / 2 && k <= 10 * rate && samples % k == 0)
                return k;
        }
    }
    return rate;
}

// Cut to what EDFlib keeps, on a whole UTF-8 character (EDFlib itself would cut inside one).
std::string annotationText(std::string text)
{
    if (text.size() <= kMaxAnnotationBytes)
        return text;
    std::size_t end = kMaxAnnotationBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

struct Annotation {
    long long onset = 0;      // 100 us from the start
    long long duration = -1;  // 100 us, -1 for none
    std::string text;         // UTF-8
};

long long annotationTime(std::int64_t sample, int rate)
{
    return static_cast<long long>(sample) * kAnnotationUnitsPerSecond / rate;
}

std::string clockText(std::int32_t hhmmss)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hhmmss / 10000 % 100, hhmmss / 100 % 100, hhmmss % 100);
    return text;
}

// A band edge in hundredths of a hertz as EDF's prefilter field writes it: "0.05", "40".
std::string hertzText(std::int32_t hundredths)
{
    char text[24];
    if (hundredths % 100 == 0)
        std::snprintf(text, sizeof text, "%d", hundredths / 100);
    else if (hundredths % 10 == 0)
        std::snprintf(text, sizeof text, "%d.%d", hundredths / 100, hundredths / 10 % 10);
    else
        std::snprintf(text, sizeof text, "%d.%02d", hundredths / 100, hundredths % 100);
    return text;
}

std::string prefilterText(const EcgHeader& header)
{
    std::string text;
    if (header.lowCutoff > 0)
        text = "HP:" + hertzText(header.lowCutoff) + "Hz";
    if (header.highCutoff > 0)
        text += (text.empty() ? "" : " ") + std::string("LP:") + hertzText(header.highCutoff) + "Hz";
    return text;
}

// The progress through the stages of the work, each a share of the whole; the last report is 1.
class Stages {
public:
    Stages(const ExportProgress& progress, std::int64_t samples) : progress_(progress), samples_(samples) {}

    // The next stage, which ends at `end` of the whole.
    void next(double end)
    {
        begin_ = end_;
        end_ = end;
    }
    double end() const { return end_; }
    // Reports `fraction` of the current stage done; false once the callback asked to stop.
    bool at(double fraction)
    {
        stopped_ = progress_ && !progress_(begin_ + (end_ - begin_) * std::clamp(fraction, 0.0, 1.0));
        return !stopped_;
    }
    // The same, with the stage going through the samples once.
    bool atSample(std::int64_t sample) { return at(static_cast<double>(sample) / static_cast<double>(samples_)); }
    bool stopped() const { return stopped_; }

private:
    const ExportProgress& progress_;
    std::int64_t samples_;
    double begin_ = 0.0;
    double end_ = 0.0;
    bool stopped_ = false;
};

// One annotation for each run of pages with the same verdict, from its first page to the next run.
ExportOutcome verdictAnnotations(const fs::path& recording, const ExportOptions& options, std::int64_t samples,
                                 int rate, Stages& stages, std::vector<Annotation>& annotations)
{
    struct Run {
        std::int64_t firstSample = 0;
        std::string_view key;
    };
    std::vector<Run> runs;
    std::stop_source stop;
    ScanHooks hooks;
    hooks.stop = stop.get_token();
    hooks.progress = [&](std::int64_t done, std::int64_t total) {
        if (!stages.at(static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1))))
            stop.request_stop();
    };
    const ScanOutcome scanned = scanRecord(
        recording, options.paging,
        [&](const PageReport& page) {
            if (runs.empty() || runs.back().key != page.rhythmKey)
                runs.push_back({page.firstSample, page.rhythmKey});
        },
        hooks);
    if (scanned.status == ScanStatus::Cancelled)
        return failure(ExportStatus::Cancelled, "the export of " + quoted(recording) + " was stopped");
    if (scanned.status != ScanStatus::Ok)
        return failure(scanned.status == ScanStatus::CannotOpen ? ExportStatus::CannotOpen : ExportStatus::NotARecord,
                       scanned.message);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto found = options.verdictTexts.find(std::string(runs[i].key));
        const std::string text = found != options.verdictTexts.end() ? found->second : std::string(runs[i].key);
        const long long onset = annotationTime(runs[i].firstSample, rate);
        const long long until = annotationTime(i + 1 < runs.size() ? runs[i + 1].firstSample : samples, rate);
        annotations.push_back({onset, std::max(0LL, until - onset), annotationText(text)});
    }
    return {};
}

// Opens the recording for reading only; the header is repaired in memory when the recorder wrote
// it raw.
ExportOutcome openRecording(const fs::path& recording, EcgRecord& record)
{
    errno = 0;
    const PosixFile file = PosixFile::open(recording, PosixFile::Mode::Read);
    if (!file.isOpen())
        return failure(ExportStatus::CannotOpen,
                       "cannot open " + quoted(recording) + ": " + (errno ? std::strerror(errno) : "not a regular file"));
    const auto header = readHeader(file);
    const std::int64_t length = file.length();
    if (!header)
        return failure(ExportStatus::NotARecord, quoted(recording) + " is not a recording: shorter than its 128-byte header");
    if (!isValidSampleRate(header->sampleRate))
        return failure(ExportStatus::NotARecord, quoted(recording) + " is not a recording: sample rate " +
                                                     std::to_string(header->sampleRate) + " is not 100, 200 or 400");
    if (!isRecordFile(length, *header) || !record.openRecord(recording, RecordWrites::None))
        return failure(ExportStatus::NotARecord, quoted(recording) + " is not a recording: a length of " +
                                                     std::to_string(length) + " bytes is outside 129 .. 2^31 - 1");
    return {};
}

// Reads the samples in blocks and hands each block to `use` with the number of samples read so
// far; stops when `use` returns false.
template <typename Use>
bool forEachBlock(const EcgRecord& record, std::int64_t samples, int blockSamples, Use use)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blockSamples) * kSampleBytes);
    for (std::int64_t first = 0; first < samples; first += blockSamples) {
        const std::int64_t count = std::min<std::int64_t>(blockSamples, samples - first);
        const std::int64_t wanted = count * kSampleBytes;
        if (record.readSamples(record.dataStart + first * kSampleBytes, wanted, bytes) != wanted)
            return false;
        const auto values = decodeSamples(std::span(bytes).first(static_cast<std::size_t>(wanted)));
        if (!use(first + count, values))
            return false;
    }
    return true;
}

// An EDFlib file being written; closed (and so finished) when it goes away unless closed before.
class EdfWriter {
public:
    EdfWriter(const std::string& path, ExportFormat format)
    {
        const std::lock_guard lock(g_edflibFiles);
        handle_ = edfopen_file_writeonly(path.c_str(),
                                         format == ExportFormat::Bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, 1);
    }
    ~EdfWriter() { close(); }
    EdfWriter(const EdfWriter&) = delete;
    EdfWriter& operator=(const EdfWriter&) = delete;

    int handle() const { return handle_; }
    bool isOpen() const { return handle_ >= 0; }
    bool close()
    {
        if (handle_ < 0)
            return true;
        const std::lock_guard lock(g_edflibFiles);
        const bool closed = edfclose_file(handle_) == 0;
        handle_ = -1;
        return closed;
    }

private:
    int handle_ = -1;
};

// The header and signal fields; false when EDFlib refused one of them.
bool writeHeader(int handle, const EcgRecord& record, const ExportScaling& scaling, int recordSamples,
                 int annotationSignals, ExportOutcome& outcome, std::string& problem)
{
    const LocalDateTime& start = record.recordStart;
    if (edf_set_startdatetime(handle, start.year, start.month, start.day, start.hour, start.minute, start.second) != 0) {
        char when[64];
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", start.year, start.month, start.day,
                      start.hour, start.minute, start.second);
        problem = std::string("its start ") + when + " is outside what EDF can hold (1985 to 2084)";
        return false;
    }
    bool replaced = false;
    const std::string name = edfHeaderText(record.userName, &replaced);
    outcome.userNameReplaced = replaced;
    const std::string label = "ECG " + leadText(record.header, "");  // ASCII by construction
    const bool ok = edf_set_patientcode(handle, edfHeaderText(patientIdText(record.header)).c_str()) == 0 &&
                    edf_set_patientname(handle, name.c_str()) == 0 &&
                    edf_set_samplefrequency(handle, 0, recordSamples) == 0 &&
                    edf_set_datarecord_duration(
                        handle, static_cast<int>(recordSamples * kRecordUnitsPerSecond / record.sampleRate)) == 0 &&
                    edf_set_digital_minimum(handle, 0, scaling.digitalMin) == 0 &&
                    edf_set_digital_maximum(handle, 0, scaling.digitalMax) == 0 &&
                    edf_set_physical_minimum(handle, 0, scaling.physicalMinUv) == 0 &&
                    edf_set_physical_maximum(handle, 0, scaling.physicalMaxUv) == 0 &&
                    edf_set_physical_dimension(handle, 0, "uV") == 0 &&
                    edf_set_label(handle, 0, label.c_str()) == 0 &&
                    edf_set_prefilter(handle, 0, prefilterText(record.header).c_str()) == 0 &&
                    edf_set_number_of_annotation_signals(handle, annotationSignals) == 0;
    if (!ok)
        problem = "the library refused a header field";
    return ok;
}

bool syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

}  // namespace

std::optional<ExportFormat> exportFormatFor(const fs::path& output)
{
    std::string extension = output.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension == ".edf")
        return ExportFormat::Edf;
    if (extension == ".bdf")
        return ExportFormat::Bdf;
    return std::nullopt;
}

std::string edfHeaderText(std::string_view utf8, bool* replaced)
{
    std::string text;
    bool any = false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            text += c == ' ' ? '_' : (c >= 0x21 && c <= 0x7e ? static_cast<char>(c) : '?');
            any = any || (c != ' ' && (c < 0x21 || c > 0x7e));
            ++i;
            continue;
        }
        // One '?' for the whole character: skip its continuation bytes.
        text += '?';
        any = true;
        ++i;
        while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80)
            ++i;
    }
    if (replaced)
        *replaced = any;
    return text;
}

ExportOutcome exportRecord(const fs::path& recording, const fs::path& output, const ExportOptions& options,
                           const ExportProgress& progress)
{
    std::error_code error;
    if (fs::exists(output, error) && fs::equivalent(recording, output, error))
        return failure(ExportStatus::SameAsInput,
                       "will not write over the recording itself: " + quoted(output) + " is " + quoted(recording));
    if (fs::is_directory(output, error))
        return failure(ExportStatus::CannotWrite, "cannot write " + quoted(output) + ": it is a folder");

    EcgRecord record;
    ExportOutcome outcome = openRecording(recording, record);
    if (outcome.status != ExportStatus::Ok)
        return outcome;
    const int rate = record.sampleRate;
    const std::int64_t samples = record.dataBytes / kSampleBytes;
    if (samples == 0)
        return failure(ExportStatus::NotARecord, quoted(recording) + " holds no samples to export");

    Stages stages(progress, samples);
    const auto stopped = [&] {
        return failure(ExportStatus::Cancelled, "the export of " + quoted(recording) + " was stopped");
    };
    const auto unreadable = [&] { return failure(ExportStatus::CannotOpen, "cannot read " + quoted(recording)); };

    std::vector<Annotation> annotations;
    for (std::size_t i = 0; i < record.markSample.size(); ++i) {
        const std::int32_t clock = i < record.markClock.size() ? record.markClock[i] : 0;
        annotations.push_back({annotationTime(record.markSample[i], rate), -1, "Mark " + clockText(clock)});
    }
    outcome.markAnnotations = static_cast<int>(annotations.size());
    if (options.annotateVerdicts) {
        // The page scan is by far the longest part of the work.
        stages.next(0.6);
        ExportOutcome scanned = verdictAnnotations(recording, options, samples, rate, stages, annotations);
        if (scanned.status != ExportStatus::Ok)
            return scanned;
        outcome.verdictAnnotations = static_cast<int>(annotations.size()) - outcome.markAnnotations;
    }

    // The samples' range sets the scaling; a second pass writes them.
    stages.next(stages.end() + (1.0 - stages.end()) * 0.2);
    const int blockSamples = rate * 10;
    std::int32_t lo = std::numeric_limits<std::int32_t>::max();
    std::int32_t hi = std::numeric_limits<std::int32_t>::min();
    const bool ranged = forEachBlock(record, samples, blockSamples, [&](std::int64_t end, const std::vector<std::int32_t>& block) {
        const auto [min, max] = std::minmax_element(block.begin(), block.end());
        lo = std::min(lo, *min);
        hi = std::max(hi, *max);
        return stages.atSample(end);
    });
    if (!ranged)
        return stages.stopped() ? stopped() : unreadable();
    const auto scaler = chooseScaling(lo, hi, options.format, outcome.scaling);
    if (!scaler) {
        char range[96];
        std::snprintf(range, sizeof range, "%.1f .. %.1f uV", lo * kUvPerUnit, hi * kUvPerUnit);
        return failure(ExportStatus::NotARecord,
                       quoted(recording) + " holds samples of " + range + ", beyond what EDF can label in microvolts");
    }

    const int recordSamples = recordLength(samples, rate);
    const std::int64_t dataRecords = (samples + recordSamples - 1) / recordSamples;
    outcome.samples = samples;
    outcome.recordSamples = recordSamples;
    outcome.paddingSamples = dataRecords * recordSamples - samples;
    if (outcome.paddingSamples > 0)
        annotations.push_back({annotationTime(samples, rate), -1, "Recording ends"});
    std::stable_sort(annotations.begin(), annotations.end(),
                     [](const Annotation& a, const Annotation& b) { return a.onset < b.onset; });
    const auto annotationCount = static_cast<std::int64_t>(annotations.size());
    const int annotationSignals = static_cast<int>(
        std::clamp<std::int64_t>((annotationCount + dataRecords - 1) / dataRecords, 1, kMaxAnnotationSignals));

    // Written under a temporary name beside the output, which EDFlib then fills.
    PendingFile pending(output);
    const auto cannotWrite = [&](const std::string& why) {
        return failure(ExportStatus::CannotWrite, "cannot write " + quoted(output) + ": " + why);
    };
    if (!pending.create() || !pending.finish())
        return cannotWrite(errnoText(pending.error()));
    EdfWriter writer(pending.temporaryPath(), options.format);
    if (!writer.isOpen())
        return cannotWrite("the library could not create it (error " + std::to_string(writer.handle()) + ")");
    std::string problem;
    if (!writeHeader(writer.handle(), record, outcome.scaling, recordSamples, annotationSignals, outcome, problem))
        return failure(ExportStatus::NotARecord, "cannot export " + quoted(recording) + ": " + problem);
    for (const Annotation& a : annotations) {
        if (edfwrite_annotation_utf8(writer.handle(), a.onset, a.duration, a.text.c_str()) != 0)
            return cannotWrite("the library refused an annotation");
    }

    // Whole data records; the last one filled up with copies of the last sample when needed.
    stages.next(1.0);
    std::vector<int> digital(static_cast<std::size_t>(recordSamples));
    std::size_t filled = 0;
    bool writeFailed = false;
    const auto writeRecord = [&] {
        filled = 0;
        writeFailed = edfwrite_digital_samples(writer.handle(), digital.data()) != 0;
        return !writeFailed;
    };
    const bool written = forEachBlock(record, samples, blockSamples, [&](std::int64_t end, const std::vector<std::int32_t>& block) {
        for (const std::int32_t sample : block) {
            digital[filled++] = scaler->digital(sample);
            if (filled == digital.size() && !writeRecord())
                return false;
        }
        return stages.atSample(end);
    });
    if (written && filled > 0) {
        std::fill(digital.begin() + static_cast<std::ptrdiff_t>(filled), digital.end(), digital[filled - 1]);
        writeRecord();
    }
    if (writeFailed)
        return cannotWrite(errno ? std::strerror(errno) : "the library could not write a data record");
    if (!written)
        return stages.stopped() ? stopped() : unreadable();
    errno = 0;
    if (!writer.close())
        return cannotWrite(errnoText(errno));
    if (!syncFile(pending.temporaryPath()))
        return cannotWrite(errnoText(errno));
    if (!pending.commit())
        return cannotWrite(errnoText(pending.error()));
    return outcome;
}

}  // namespace mirvale
