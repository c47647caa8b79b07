#include "review/page_scan.h"

#include "analysis/analysis_result.h"
#include "analysis/detection.h"
#include "display/display_model.h"
#include "display/display_page.h"
#include "display/record_texts.h"
#include "display/page_cursor.h"
#include "display/page_geometry.h"
#include "display/paint_analysis.h"
#include "display/rhythm_verdict.h"
#include "formats/imported_recording.h"
#include "record/posix_file.h"
#include "record/record_file.h"
#include "record/record_file_io.h"
#include "review/ordered_work.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace mirvale {

namespace {

struct OpenedRecord {
    PosixFile file;
    std::int64_t fileLength = 0;
    int sampleRate = 0;
    std::int64_t dataBytes = 0;
    LocalDateTime start;
    EcgMarks marks;
};

ScanOutcome failure(ScanStatus status, std::string message)
{
    return {status, std::move(message), 0, {}};
}

std::string quoted(const std::filesystem::path& file)
{
    return "'" + file.string() + "'";
}

// Opened for reading only: a scan never normalises a header or stores a rhythm level.
ScanOutcome openForScan(const std::filesystem::path& file, OpenedRecord& record)
{
    errno = 0;
    record.file = PosixFile::open(file, PosixFile::Mode::Read);
    if (!record.file.isOpen()) {
        const int error = errno;
        const std::string reason = error ? std::strerror(error) : "not a regular file";
        return failure(ScanStatus::CannotOpen, "cannot open " + quoted(file) + ": " + reason);
    }
    record.fileLength = record.file.length();
    const auto header = readHeader(record.file);
    if (!header)
        return failure(ScanStatus::NotARecord, quoted(file) + " is not a recording: shorter than its 128-byte header");
    if (!isRecordFile(record.fileLength, *header)) {
        if (!isValidSampleRate(header->sampleRate))
            return failure(ScanStatus::NotARecord, quoted(file) + " is not a recording: sample rate " +
                                                       std::to_string(header->sampleRate) + " is not 100, 200 or 400");
        return failure(ScanStatus::NotARecord, quoted(file) + " is not a recording: a length of " +
                                                   std::to_string(record.fileLength) + " bytes is outside 129 .. 2^31 - 1");
    }
    record.sampleRate = header->sampleRate;
    record.marks = readMarks(record.file, record.fileLength);
    record.dataBytes = dataBytes(record.fileLength, static_cast<int>(record.marks.markSample.size()));
    // The times the viewer shows: those of the header as its repair would leave it.
    const auto shown = repairedRecordHeader(record.file);
    record.start = recordStart(shown ? *shown : *header);
    return {};
}

// The open record's readSamples over a file opened for reading: never past the sample data.
SampleReader sampleReader(const OpenedRecord& record)
{
    const std::int64_t dataEnd = kDataStart + record.dataBytes;
    return [&record, dataEnd](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) -> std::int64_t {
        if (offset < kDataStart || offset >= dataEnd || count <= 0)
            return 0;
        const std::int64_t wanted = std::min({count, dataEnd - offset, static_cast<std::int64_t>(buffer.size())});
        return static_cast<std::int64_t>(record.file.readAt(offset, buffer.first(static_cast<std::size_t>(wanted))));
    };
}

PageReport pageReport(const PageCursor& cursor, const AnalysisResult& state, const PaintAnalysis& paint,
                      std::int64_t number, const LocalDateTime& recordStart)
{
    PageReport report;
    report.page = number;
    report.startSeconds = cursor.pageStartSeconds;
    report.firstSample = cursor.firstSample();
    report.sampleCount = cursor.pageSamples();
    report.clock = addSeconds(recordStart, cursor.pageStartSeconds);
    report.heartRate = state.heartRate;
    report.rhythmClass = state.rhythmClass;
    const RhythmVerdict verdict = paintVerdict(state, paint);
    report.rhythmLevel = verdict.level;
    report.rhythmKey = verdict.rhythmKey;
    report.adviceKey = verdict.adviceKey;
    report.varRR = state.varRR;
    report.ratio = state.ratio;
    report.clusters = paint.shownClusters;
    const std::int64_t first = report.firstSample;
    for (std::int32_t j = 0; j < state.beatCount && j < kMaxBeats; ++j)
        report.beats.push_back(first + state.beats[static_cast<std::size_t>(j)]);
    for (const std::int32_t beat : markedAbnormalBeats(state))
        report.abnormalBeats.push_back(first + beat);
    return report;
}

// A page analysed on its own, waiting for what it takes over from the page before it.
struct AnalysedPage {
    std::vector<std::int32_t> samples;
    PageCursor cursor;
    AnalysisResult state;
    PaintAnalysis paint;
};

// The page analysis carries two things from one page to the next, and nothing else: the
// variability grade, which a page keeps when its variability is exactly 0 or it is not judged,
// and the many-clusters mark, which stays from the last pass that ran the beat work. Every other
// part of the state is set afresh from the page's own samples before it is read. So each page
// can be analysed by itself, on any core, from a fresh state with the grade marked unset, and
// take these two over in page order afterwards.
constexpr std::int32_t kGradeNotSet = -1;

struct CarriedState {
    std::int32_t variabilityGrade = AnalysisResult{}.variabilityGrade;
    bool manyClusters = PaintAnalysis{}.manyClusters;

    void passTo(AnalysedPage& page)
    {
        if (page.state.variabilityGrade == kGradeNotSet)
            page.state.variabilityGrade = variabilityGrade;
        variabilityGrade = page.state.variabilityGrade;
        if (!page.paint.clusterThreshold)
            page.paint.manyClusters = manyClusters;
        manyClusters = page.paint.manyClusters;
    }
};

// Detection and the first paint's analysis of one page, by itself.
AnalysedPage analysePage(std::vector<std::int32_t> samples, const PageCursor& cursor, int sampleRate)
{
    AnalysedPage page{std::move(samples), cursor, {}, {}};
    AnalysisResult detected;
    detected.sampleRate = static_cast<float>(sampleRate);
    RrList rrList{};
    detectBeats(detected, page.samples, rrList);
    page.state.variabilityGrade = kGradeNotSet;
    page.state.analysisPending = true;
    analysePaintPass(page.state, rrList, page.samples, sampleRate, page.paint, &detected);
    return page;
}

// A page as read and filtered.
struct ReadPage {
    std::vector<std::int32_t> samples;
    PageCursor cursor;
};

// Pages go to the workers in runs, and a few runs per worker wait for the report: enough to ride
// out an uneven page and to keep the hand-overs few, little enough to keep memory flat however
// long the recording is (about 2 MB at 400 sps).
constexpr std::size_t kPagesPerRun = 8;
constexpr std::size_t kRunsAheadPerWorker = 3;

// What the pages are read from: a .ECG file, or a recording of another format in memory.
struct ScanSource {
    SampleReader reader;
    int sampleRate = 0;
    std::int64_t dataBytes = 0;
    LocalDateTime start;
    EcgMarks marks;
    std::string channelNote;
};

ScanOutcome scanPages(const ScanSource& record, const ScanOptions& options,
                      const std::function<void(const PageReport&)>& onPage, const ScanHooks& hooks)
{
    ScanOutcome outcome;
    const PageGeometry geometry = pageGeometry(options.rowsPerPage, speedDivisorForRow(options.speedRow).value_or(4),
                                               record.sampleRate);
    ScannedRecording& scanned = outcome.recording;
    scanned.sampleRate = record.sampleRate;
    scanned.samples = record.dataBytes / kSampleBytes;
    scanned.pageSamples = geometry.pageSamples();
    // Paging goes on while bytes are left, a partial sample too.
    scanned.pages = std::max<std::int64_t>(pageSliderMaximum(firstPageCursor(kDataStart, record.dataBytes), geometry) + 1, 1);
    scanned.unitSamples = std::int64_t{geometry.rowsPerPage} * 4 * record.sampleRate;
    scanned.start = record.start;
    scanned.markSample = record.marks.markSample;
    scanned.markClock = record.marks.markClock;
    scanned.channelNote = record.channelNote;
    if (hooks.opened)
        hooks.opened(scanned);
    const PowerLineSetting powerLine{options.mainsHz != 0, options.mainsHz != 0 ? options.mainsHz : 50};
    DisplayPage page(record.reader, kDataStart, record.dataBytes, geometry, powerLine);

    // This thread reads and filters the pages in order (the filter keeps its state from page to
    // page, as in the viewer) and reports them in order; the workers detect and analyse them, a
    // run of pages at a time so that the threads seldom wait for one another.
    const unsigned workers = workersForCores();
    OrderedWork<std::vector<AnalysedPage>> work(workers);
    const std::size_t ahead = kRunsAheadPerWorker * std::max(workers, 1u);
    CarriedState carried;
    const auto report = [&] {
        for (AnalysedPage& analysed : work.next()) {
            if (hooks.stop.stop_requested())
                return;
            carried.passTo(analysed);
            ++outcome.pages;
            onPage(pageReport(analysed.cursor, analysed.state, analysed.paint, outcome.pages, record.start));
            if (hooks.filtered)
                hooks.filtered(analysed.cursor.firstSample(), analysed.samples);
            if (hooks.progress)
                hooks.progress(outcome.pages, scanned.pages);
        }
    };
    page.openRecord();
    for (bool more = true; more && !hooks.stop.stop_requested();) {
        std::vector<ReadPage> run;
        while (more && run.size() < kPagesPerRun) {
            const auto samples = page.samples();
            run.push_back({std::vector<std::int32_t>(samples.begin(), samples.end()), page.cursor()});
            more = page.cursor().nextEnabled;
            if (more)
                page.readPage(1);
        }
        work.submit([run = std::move(run), rate = record.sampleRate]() mutable {
            std::vector<AnalysedPage> analysed;
            for (ReadPage& read : run)
                analysed.push_back(analysePage(std::move(read.samples), read.cursor, rate));
            return analysed;
        });
        while (work.waiting() > 0 && (work.waiting() >= ahead || !more) && !hooks.stop.stop_requested())
            report();
    }
    if (hooks.stop.stop_requested()) {
        outcome.status = ScanStatus::Cancelled;
        outcome.message = "stopped";
    }
    return outcome;
}

// A recording opened for a scan: a .ECG file read as it is, or an EDF-family file or a WFDB
// record read into memory and analysed as a .ECG of its samples. Not moved once opened: the
// source reads from the members beside it.
struct OpenedSource {
    OpenedRecord file;
    FormatOutcome imported;
    ScanSource source;
};

ScanOutcome openSource(const std::filesystem::path& file, const ScanOptions& options, OpenedSource& opened)
{
    ScanSource& source = opened.source;
    if (recordingFormatOf(file) != RecordingFormat::EcgFile) {
        opened.imported = importRecording(file, options.channel);
        if (!opened.imported.recording) {
            const FormatStatus status = opened.imported.status;
            return failure(status == FormatStatus::CannotOpen  ? ScanStatus::CannotOpen
                           : status == FormatStatus::NoChannel ? ScanStatus::NoChannel
                                                               : ScanStatus::NotARecord,
                           opened.imported.message);
        }
        const ImportedRecording& recording = *opened.imported.recording;
        source.reader = [&recording](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) {
            return recording.readSamples(offset, count, buffer);
        };
        source.sampleRate = recording.sampleRate;
        source.dataBytes = recording.dataBytes();
        source.start = recording.layout.start.value_or(LocalDateTime{});
        source.channelNote = quoted(file) + ": channel " + std::to_string(recording.channel + 1) + " '" +
                             recording.signal().label + "' at " + rateText(recording.signal().sampleRate) +
                             " samples per second, analysed at " + std::to_string(recording.sampleRate);
        return {};
    }
    const ScanOutcome result = openForScan(file, opened.file);
    if (result.status != ScanStatus::Ok)
        return result;
    source.reader = sampleReader(opened.file);
    source.sampleRate = opened.file.sampleRate;
    source.dataBytes = opened.file.dataBytes;
    source.start = opened.file.start;
    source.marks = opened.file.marks;
    return {};
}

}  // namespace

ScanOptions scanOptionsOf(const DisplayModel& model)
{
    const DisplaySettings& settings = model.settings();
    ScanOptions options;
    options.speedRow = settings.speedIndex;
    options.rowsPerPage = model.layout().rowsPerPage;
    options.mainsHz = settings.powerLineFilterOn ? (settings.mains50Hz ? 50 : 60) : 0;
    return options;
}

ScanOutcome scanRecord(const std::filesystem::path& file, const ScanOptions& options,
                       const std::function<void(const PageReport&)>& onPage, const ScanHooks& hooks)
{
    OpenedSource opened;
    const ScanOutcome result = openSource(file, options, opened);
    if (result.status != ScanStatus::Ok)
        return result;
    return scanPages(opened.source, options, onPage, hooks);
}

WindowSamples readFilteredWindows(const std::filesystem::path& file, const ScanOptions& options,
                                  std::span<const SampleWindow> windows)
{
    WindowSamples out;
    OpenedSource opened;
    const ScanOutcome result = openSource(file, options, opened);
    out.status = result.status;
    out.message = result.message;
    if (result.status != ScanStatus::Ok)
        return out;
    const ScanSource& record = opened.source;
    out.sampleRate = record.sampleRate;
    const std::int64_t total = record.dataBytes / kSampleBytes;
    std::int64_t lastEnd = 0;
    for (const SampleWindow& w : windows) {
        const std::int64_t from = std::clamp<std::int64_t>(w.first, 0, total);
        const std::int64_t to = std::clamp<std::int64_t>(w.first + std::max<std::int64_t>(w.count, 0), from, total);
        out.first.push_back(from);
        out.samples.emplace_back(static_cast<std::size_t>(to - from));
        lastEnd = std::max(lastEnd, to);
    }
    if (lastEnd == 0)
        return out;
    const PageGeometry geometry = pageGeometry(options.rowsPerPage, speedDivisorForRow(options.speedRow).value_or(4),
                                               record.sampleRate);
    const PowerLineSetting powerLine{options.mainsHz != 0, options.mainsHz != 0 ? options.mainsHz : 50};
    DisplayPage page(record.reader, kDataStart, record.dataBytes, geometry, powerLine);
    page.openRecord();
    for (;;) {
        const std::int64_t pageFirst = page.cursor().firstSample();
        const auto samples = page.samples();
        const std::int64_t pageEnd = pageFirst + static_cast<std::int64_t>(samples.size());
        for (std::size_t i = 0; i < out.samples.size(); ++i) {
            const std::int64_t from = std::max(pageFirst, out.first[i]);
            const std::int64_t to = std::min(pageEnd, out.first[i] + static_cast<std::int64_t>(out.samples[i].size()));
            if (from < to)
                std::copy(samples.begin() + (from - pageFirst), samples.begin() + (to - pageFirst),
                          out.samples[i].begin() + (from - out.first[i]));
        }
        if (pageEnd >= lastEnd || !page.cursor().nextEnabled)
            break;
        page.readPage(1);
    }
    return out;
}

bool isPagingOption(std::string_view name)
{
    return name == "--speed" || name == "--rows" || name == "--pli";
}

std::optional<std::string> applyPagingOption(std::string_view name, std::string_view value, ScanOptions& options)
{
    const std::string shown = "invalid " + std::string(name) + " '" + std::string(value) + "': expected ";
    if (name == "--speed") {
        if (value != "12.5" && value != "25" && value != "50")
            return shown + "12.5, 25 or 50";
        options.speedRow = value == "12.5" ? 0 : value == "25" ? 1 : 2;
    } else if (name == "--rows") {
        if (value != "3" && value != "4")
            return shown + "3 or 4";
        options.rowsPerPage = value == "3" ? 3 : 4;
    } else if (name == "--pli") {
        if (value != "50" && value != "60")
            return shown + "50 or 60";
        options.mainsHz = value == "50" ? 50 : 60;
    }
    return std::nullopt;
}

std::string csvHeader()
{
    return "page,start,hr,class,level,var_rr,ratio,clusters,beats";
}

std::string csvLine(const PageReport& r)
{
    // Two decimals, as the result texts show VAR_rr and Ratio.
    char fixed[160];
    std::snprintf(fixed, sizeof fixed, "%lld,%s,%d,%d,%d,%.2f,%.2f,%zu,", static_cast<long long>(r.page),
                  elapsedText(r.startSeconds).c_str(), r.heartRate, r.rhythmClass, r.rhythmLevel, r.varRR,
                  static_cast<double>(r.ratio), r.clusters);
    std::string line = fixed;
    for (std::size_t i = 0; i < r.beats.size(); ++i) {
        if (i)
            line += ' ';
        line += std::to_string(r.beats[i]);
    }
    return line;
}

}  // namespace mirvale
