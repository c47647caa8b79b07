/*
 * Builds the strings that describe a record and the page on screen. recordTexts fills RecordTexts
 * once per record from the record's fields and the TextLookup dictionary. The other functions
 * format clock times, elapsed durations, mark counters, page ranges and row labels with fixed
 * snprintf patterns.
 */
#include "display/record_texts.h"

#include "record/ecg_record.h"
#include "record/record_file.h"

#include <cstdio>
#include <cstdlib>

namespace mirvale {

RecordTexts recordTexts(const EcgRecord& record, const TextLookup& text, std::string_view versionText)
{
    RecordTexts texts;
    texts.windowTitle = "Mirvale," + std::string(versionText) + "- " + record.path.string();

    char buffer[96];
    const std::int32_t start = record.header.startTime;  // DDhhmmss
    // Year and month come from recordStart, while day and time come from the packed startTime. For
    // example, 12083015 gives day 12 and 08:30:15.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d ", record.recordStart.year,
                  record.recordStart.month, start / 1000000 % 100, start / 10000 % 100, start / 100 % 100, start % 100);
    texts.recordDateTimeText = buffer;
    texts.totalText = elapsedText(record.durationMs / 1000);
    texts.rateName = rateName(record.sampleRate);
    texts.sampleRateText = texts.rateName + "sps";
    texts.leadName = record.leadName;
    texts.electrodeLetter = record.electrodeLetter;
    // With no lookup, the multi-lead part is passed as an empty string.
    texts.leadText = leadText(record.header, text ? text("multiLead") : std::string());
    if (!record.sourceFormat.empty()) {
        // Held in memory from another format: the channel's label is the lead, and a file of
        // another rate shows it before the rate analysed ("360→400sps").
        texts.leadText = record.leadName;
        // The first "%1" and the first "%2" of the dictionary text are replaced; with a 360 sps
        // file and rateName "400" they become "360" and "400". With no lookup the rate text
        // becomes empty.
        if (record.sourceSampleRate != record.sampleRate) {
            std::string rates = text ? text("fileRate") : std::string();
            char fileRate[32];
            // %g prints 360.0 as "360", without trailing zeros.
            std::snprintf(fileRate, sizeof fileRate, "%g", record.sourceSampleRate);
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%1", fileRate}, {"%2", texts.rateName}})
                if (const auto at = rates.find(mark); at != std::string::npos)
                    rates.replace(at, mark.size(), value);
            texts.sampleRateText = rates;
        }
    }
    texts.userName = record.userName;
    texts.remark = record.remark;
    return texts;
}

std::string rateName(int sampleRate)
{
    // The boundaries: 250 gives "200", 151 gives "200" and 150 gives "100".
    if (sampleRate >= 251)
        return "400";
    if (sampleRate < 151)
        return "100";
    return "200";
}

std::string markText(int currentMark, std::size_t markCount)
{
    return std::to_string(currentMark) + "/" + std::to_string(markCount);
}

std::string clockText(const LocalDateTime& time, bool trailingBlank)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, trailingBlank ? "%02d:%02d:%02d " : "%02d:%02d:%02d", time.hour, time.minute,
                  time.second);
    return buffer;
}

std::string elapsedText(std::int64_t seconds)
{
    char text[48];
    // For example, 3725 seconds gives "01:02:05"; hours above 99 take more digits.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string markClockText(std::int32_t hhmmss)
{
    char text[48];
    // For example, 93015 gives "09:30:15".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hhmmss / 10000, hhmmss / 100 % 100, hhmmss % 100);
    return text;
}

std::string pageRangeText(const LocalDateTime& pageStart, std::int64_t seconds)
{
    // The absolute value makes a backward page move still show a range forward from the page
    // start.
    return clockText(pageStart) + "-" + clockText(addSeconds(pageStart, std::llabs(seconds)));
}

std::string pageSamplesRangeText(const LocalDateTime& pageStart, const PageCursor& cursor, int sampleRate)
{
    // Whole seconds of samples on the page; for example, 25600 bytes at 200 sps gives 32.
    const std::int64_t seconds = sampleRate > 0 ? cursor.pageSampleBytes / (4 * std::int64_t{sampleRate}) : 0;
    return clockText(pageStart) + "-" + clockText(addSeconds(pageStart, seconds), true);
}

void updateRowLabels(std::vector<std::string>& labels, const PageGeometry& geometry, const PageCursor& cursor,
                     const LocalDateTime& pageStart)
{
    const int rows = geometry.rowsPerPage;
    // Resized before any check, so the vector always holds rowsPerPage entries; added entries are
    // empty and existing ones are kept.
    labels.resize(static_cast<std::size_t>(rows > 0 ? rows : 0));
    if (rows <= 0 || geometry.sampleRate <= 0 || geometry.pageBytes <= 0)
        return;
    // With a 32-second, 25600-byte page of 4 rows, each row is 8 seconds and 6400 bytes.
    const std::int64_t rowSeconds = geometry.pageSeconds() / rows;
    const std::int64_t rowBytes = geometry.pageBytes / rows;
    if (rowBytes <= 0)
        return;
    // For example, 14000 sample bytes fill 2 rows, and the remainder labels a third.
    const std::int64_t fullRows = cursor.pageSampleBytes / rowBytes;
    std::int64_t labelled = fullRows;
    if (fullRows < rows && cursor.pageSampleBytes % rowBytes != 0)
        ++labelled;  // the partial last row
    for (std::int64_t r = 0; r < labelled && r < rows; ++r) {
        // The clock label uses samplesPerRow / sampleRate, while the elapsed label uses the page's
        // seconds divided by rows; the two are computed separately and can round differently.
        const LocalDateTime rowStart = addSeconds(pageStart, r * geometry.samplesPerRow / geometry.sampleRate);
        labels[static_cast<std::size_t>(r)] =
            elapsedText(cursor.pageStartSeconds + r * rowSeconds) + " (" + clockText(rowStart, true) + ")";
    }
}

}  // namespace mirvale
