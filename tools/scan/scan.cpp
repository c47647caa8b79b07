/*
 * Scans a .ECG recording read-only, page by page as the viewer shows it, and formats one CSV line
 * per page. openForScan checks the header, sample rate and length, and works out how long the
 * sample data is. sampleReader keeps every read inside that data. scanRecord feeds the reader to a
 * DisplayPage, runs the viewer's analysis pass on each page and hands one PageReport per page to
 * the callback. csvHeader and csvLine give the CSV form of those reports.
 */
#include "scan.h"

#include "analysis/analysis_result.h"
#include "display/display_page.h"
#include "display/record_texts.h"
#include "display/page_cursor.h"
#include "display/page_geometry.h"
#include "display/paint_analysis.h"
#include "record/posix_file.h"
#include "record/record_file.h"
#include "record/record_file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mirvale {

namespace {

struct OpenedRecord {
    PosixFile file;
    std::int64_t fileLength = 0;
    int sampleRate = 0;
    std::int64_t dataBytes = 0;
};

ScanOutcome failure(ScanStatus status, std::string message)
{
    return {status, std::move(message), 0};
}

std::string quoted(const std::filesystem::path& file)
{
    return "'" + file.string() + "'";
}

// Opened for reading only: a scan never normalises a header or stores a rhythm level.
ScanOutcome openForScan(const std::filesystem::path& file, OpenedRecord& record)
{
    // errno is cleared first, so an open that fails without setting it is reported as not a
    // regular file.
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
    // If the rate is valid, the length must be what failed the check, so the message names one
    // cause at a time.
    if (!isRecordFile(record.fileLength, *header)) {
        if (!isValidSampleRate(header->sampleRate))
            return failure(ScanStatus::NotARecord, quoted(file) + " is not a recording: sample rate " +
                                                       std::to_string(header->sampleRate) + " is not 100, 200 or 400");
        return failure(ScanStatus::NotARecord, quoted(file) + " is not a recording: a length of " +
                                                   std::to_string(record.fileLength) + " bytes is outside 129 .. 2^31 - 1");
    }
    record.sampleRate = header->sampleRate;
    const EcgMarks marks = readMarks(record.file, record.fileLength);
    // The length of the sample data depends on how many marks the file holds, and reads stop
    // before the marks.
    record.dataBytes = dataBytes(record.fileLength, static_cast<int>(marks.markSample.size()));
    return {};
}

// The open record's readSamples over a file opened for reading: never past the sample data.
SampleReader sampleReader(const OpenedRecord& record)
{
    const std::int64_t dataEnd = kDataStart + record.dataBytes;
    // record is captured by reference and must outlive the reader; in scanRecord the page is
    // declared after record and is therefore destroyed first. Reads are clamped to the data: with
    // dataEnd 1128, a request for 100 bytes at offset 1100 reads 28, and an offset outside the
    // data reads nothing.
    return [&record, dataEnd](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) -> std::int64_t {
        if (offset < kDataStart || offset >= dataEnd || count <= 0)
            return 0;
        const std::int64_t wanted = std::min({count, dataEnd - offset, static_cast<std::int64_t>(buffer.size())});
        return static_cast<std::int64_t>(record.file.readAt(offset, buffer.first(static_cast<std::size_t>(wanted))));
    };
}

PageReport pageReport(const DisplayPage& page, const AnalysisResult& state, const PaintAnalysis& paint,
                      std::int64_t number)
{
    PageReport report;
    report.page = number;
    report.startSeconds = page.cursor().pageStartSeconds;
    report.heartRate = state.heartRate;
    report.rhythmClass = state.rhythmClass;
    // The level is the one paintVerdict derives from the analysis and the paint state, not a field
    // of state.
    report.rhythmLevel = paintVerdict(state, paint).level;
    report.varRR = state.varRR;
    report.ratio = state.ratio;
    report.clusters = paint.shownClusters;
    const std::int64_t first = page.cursor().firstSample();
    for (std::int32_t j = 0; j < state.beatCount && j < kMaxBeats; ++j)
        report.beats.push_back(first + state.beats[static_cast<std::size_t>(j)]);
    return report;
}

}  // namespace

ScanOutcome scanRecord(const std::filesystem::path& file, const ScanOptions& options,
                       const std::function<void(const PageReport&)>& onPage)
{
    OpenedRecord record;
    ScanOutcome outcome = openForScan(file, record);
    if (outcome.status != ScanStatus::Ok)
        return outcome;

    // A speed row with no known divisor falls back to divisor 4.
    const PageGeometry geometry = pageGeometry(options.rowsPerPage, speedDivisorForRow(options.speedRow).value_or(4),
                                               record.sampleRate);
    // mainsHz 0 turns the filter off, and 50 then fills the frequency field.
    const PowerLineSetting powerLine{options.mainsHz != 0, options.mainsHz != 0 ? options.mainsHz : 50};
    DisplayPage page(sampleReader(record), kDataStart, record.dataBytes, geometry, powerLine);

    AnalysisResult state;
    RrList rrList{};
    PaintAnalysis paint;
    page.openRecord();
    for (;;) {
        state.analysisPending = true;  // the page was converted since the last pass
        analysePaintPass(state, rrList, page.samples(), record.sampleRate, paint);
        ++outcome.pages;
        onPage(pageReport(page, state, paint, outcome.pages));
        // The loop runs at least once, so an opened record always yields page 1. It ends when the
        // cursor offers no next page; readPage(1) moves on by one page.
        if (!page.cursor().nextEnabled)
            break;
        page.readPage(1);
    }
    return outcome;
}

std::string csvHeader()
{
    return "page,start,hr,class,level,var_rr,ratio,clusters,beats";
}

std::string csvLine(const PageReport& r)
{
    // Two decimals, as the result texts show VAR_rr and Ratio.
    char fixed[160];
    // Page is cast to long long so it matches %lld on every platform; %zu matches the size_t
    // cluster count.
    std::snprintf(fixed, sizeof fixed, "%lld,%s,%d,%d,%d,%.2f,%.2f,%zu,", static_cast<long long>(r.page),
                  elapsedText(r.startSeconds).c_str(), r.heartRate, r.rhythmClass, r.rhythmLevel, r.varRR,
                  static_cast<double>(r.ratio), r.clusters);
    std::string line = fixed;
    // Beats are separated by single blanks with no trailing blank, so beats {800, 1120} end the
    // line in ",800 1120", and a page without beats ends in the comma.
    for (std::size_t i = 0; i < r.beats.size(); ++i) {
        if (i)
            line += ' ';
        line += std::to_string(r.beats[i]);
    }
    return line;
}

}  // namespace mirvale
