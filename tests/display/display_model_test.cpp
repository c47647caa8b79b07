/*
 * Tests the display's building blocks on their own: page geometry from rows, speed row and sample
 * rate, the page cursor that moves in byte offsets past a 128-byte header, DisplayPage reading
 * page after page through a reader callback with the power-line filter running across pages, and
 * the rhythm verdict table. MemoryRecord serves its samples as 4-byte words behind that header, so
 * DisplayPage and the cursor see the same offsets a file would give them. allPages drives a
 * DisplayPage from opening to the page whose cursor disables next.
 */
#include "display/display_page.h"
#include "display/page_cursor.h"
#include "display/record_texts.h"
#include "display/page_geometry.h"
#include "display/power_line.h"
#include "display/rhythm_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace mirvale {
namespace {

// ---- geometry ----------------------------------------------------------------------------

TEST(PageGeometry, RowsHold16To4SecondsOfSignal)
{
    // pageBytes is rows × samplesPerRow × 4 bytes; in these cases a row holds twice the speed
    // divisor in seconds, e.g. divisor 4 at 200 sps gives 8 s, so 1600 samples, and 4 rows make a
    // 32 s page.
    struct Case {
        int rows, speedRow, rate;
        int samplesPerRow;
        std::int64_t pageBytes, pageSeconds;
    };
    const Case cases[] = {
        {4, 0, 400, 6400, 4 * 6400 * 4, 64},  // the largest page: 25 600 samples
        {4, 1, 200, 1600, 4 * 1600 * 4, 32},
        {3, 1, 200, 1600, 3 * 1600 * 4, 24},
        {4, 2, 100, 400, 4 * 400 * 4, 16},
        {3, 0, 100, 1600, 3 * 1600 * 4, 48},
        {4, 2, 400, 1600, 4 * 1600 * 4, 16},
    };
    for (const Case& c : cases) {
        // Every speed row used here is in the table, so the optional always holds a divisor.
        const PageGeometry g = pageGeometry(c.rows, speedDivisorForRow(c.speedRow).value(), c.rate);
        EXPECT_EQ(g.samplesPerRow, c.samplesPerRow) << c.rows << "/" << c.speedRow << "/" << c.rate;
        EXPECT_EQ(g.pageBytes, c.pageBytes);
        EXPECT_EQ(g.pageSeconds(), c.pageSeconds);
    }
}

TEST(PageGeometry, SpeedRowsAndScreenHeight)
{
    EXPECT_EQ(speedDivisorForRow(0), 8);
    EXPECT_EQ(speedDivisorForRow(1), 4);
    EXPECT_EQ(speedDivisorForRow(2), 2);
    // Rows outside 0 to 2 give an empty optional rather than a divisor.
    EXPECT_FALSE(speedDivisorForRow(3));
    EXPECT_FALSE(speedDivisorForRow(-1));
    // The screen height boundary: 769 pixels or more gives four rows, 768 gives three.
    EXPECT_EQ(rowsPerPageForScreen(769), 4);
    EXPECT_EQ(rowsPerPageForScreen(768), 3);
}

// ---- cursor ------------------------------------------------------------------------------

const PageGeometry kGeometry = pageGeometry(4, 4, 200);  // 25600 bytes, 32 s a page

TEST(PageCursor, MovesByPagesAndClampsAtTheFirst)
{
    // Three pages on from the first: offset 128 + 3 × 25600, pageUnits growing by two a page here,
    // 3 × 32 = 96 s and 3 × 6400 = 19200 as the first sample.
    PageCursor c = firstPageCursor(128, 10 * kGeometry.pageBytes);
    movePages(c, kGeometry, 3);
    EXPECT_EQ(c.pageOffset, 128 + 3 * kGeometry.pageBytes);
    EXPECT_EQ(c.pageUnits, 6);
    EXPECT_EQ(c.pageStartSeconds, 96);
    EXPECT_EQ(c.firstSample(), 3 * 6400);
    EXPECT_TRUE(c.previousEnabled);

    movePages(c, kGeometry, -1);
    EXPECT_EQ(c.pageStartSeconds, 64);
    // Five pages back from the third would go below the start, so the cursor clamps to the first
    // page.
    movePages(c, kGeometry, -5);
    EXPECT_EQ(c.pageOffset, 128);
    EXPECT_EQ(c.pageUnits, 0);
    EXPECT_EQ(c.pageStartSeconds, 0);
    EXPECT_FALSE(c.previousEnabled);
}

TEST(PageCursor, ThePageHoldingTheEndOfTheDataDisablesNext)
{
    struct Case {
        std::int64_t dataBytes;
        std::int64_t page;       // pages moved from the first
        std::int64_t bytesRead;  // as the reader returns them
        std::int64_t sampleBytes;
        bool next;
    };
    const std::int64_t P = kGeometry.pageBytes;
    // The sample bytes are the bytes read capped at the data left: with 2P + 12 data bytes, a read
    // of 17 on the third page still counts 12, and next is off once the page reaches the end.
    const Case cases[] = {
        {3 * P, 1, P, P, true},
        {3 * P, 2, P, P, false},            // ends exactly at a page boundary
        {2 * P + 12, 2, 12, 12, false},     // a last page of three samples
        {2 * P + 12, 2, 17, 12, false},     // bytes past the samples never count
        {2 * P, 5, 0, 0, false},            // a page past the data is empty
        {3 * P, 1, 100, 100, true},         // a short read before the end is used as it is
    };
    for (const Case& c : cases) {
        PageCursor cursor = firstPageCursor(128, c.dataBytes);
        movePages(cursor, kGeometry, c.page);
        finishPageRead(cursor, c.bytesRead);
        EXPECT_EQ(cursor.pageSampleBytes, c.sampleBytes) << c.dataBytes << " page " << c.page;
        EXPECT_EQ(cursor.nextEnabled, c.next) << c.dataBytes << " page " << c.page;
        // The page end follows the raw bytes read, not the capped sample count.
        EXPECT_EQ(cursor.pageEndOffset, cursor.pageOffset + c.bytesRead);
    }
}

TEST(PageCursor, SliderCoversEveryPage)
{
    const std::int64_t P = kGeometry.pageBytes;
    // The maximum is the page count rounded up, less one: 3P gives 2, 3P + 4 spills into a fourth
    // page and gives 3, four bytes give a single page and 0.
    EXPECT_EQ(pageSliderMaximum(firstPageCursor(128, 3 * P), kGeometry), 2);
    EXPECT_EQ(pageSliderMaximum(firstPageCursor(128, 3 * P + 4), kGeometry), 3);
    EXPECT_EQ(pageSliderMaximum(firstPageCursor(128, 4), kGeometry), 0);
}

TEST(PageCursor, ElapsedText)
{
    // Hours do not wrap at 24: 90061 s is 25 h 1 min 1 s.
    EXPECT_EQ(elapsedText(0), "00:00:00");
    EXPECT_EQ(elapsedText(3599), "00:59:59");
    EXPECT_EQ(elapsedText(90061), "25:01:01");
}

// ---- the page in memory ------------------------------------------------------------------

struct MemoryRecord {
    std::vector<std::int32_t> samples;

    // The callback holds this, so it reads whatever samples holds when it is called.
    SampleReader reader()
    {
        return [this](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) -> std::int64_t {
            // The data ends 4 bytes per sample after the 128-byte header.
            const std::int64_t end = 128 + 4 * static_cast<std::int64_t>(samples.size());
            // Offsets inside the header or past the data read nothing and return 0.
            if (offset < 128 || offset >= end)
                return 0;
            // The count is limited by the request, the bytes left and the buffer size.
            const std::int64_t n = std::min({count, end - offset, static_cast<std::int64_t>(buffer.size())});
            for (std::int64_t i = 0; i < n; ++i) {
                // Each byte is taken low byte first from its sample: offsets 132 to 135 are the
                // four bytes of sample 1.
                const auto v = static_cast<std::uint32_t>(samples[static_cast<std::size_t>((offset - 128 + i) / 4)]);
                buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * ((offset - 128 + i) % 4)));
            }
            return n;
        };
    }
    std::int64_t dataBytes() const { return 4 * static_cast<std::int64_t>(samples.size()); }
};

// A ramp folded modulo 7919 plus a 50 Hz sine of amplitude 30000, so the power-line filter has hum
// to remove.
MemoryRecord humRecord(int rate, std::size_t count)
{
    MemoryRecord record;
    for (std::size_t i = 0; i < count; ++i)
        record.samples.push_back(static_cast<std::int32_t>(
            1000 * i % 7919 + 30'000 * std::sin(2 * 3.141592653589793 * 50 * static_cast<double>(i) / rate)));
    return record;
}

// Opens the record, then keeps each page and reads one page on until the cursor turns next off.
std::vector<std::vector<std::int32_t>> allPages(DisplayPage& page)
{
    std::vector<std::vector<std::int32_t>> pages;
    page.openRecord();
    for (;;) {
        pages.emplace_back(page.samples().begin(), page.samples().end());
        if (!page.cursor().nextEnabled)
            break;
        page.readPage(1);
    }
    return pages;
}

TEST(DisplayPage, ReadsPageAfterPageUpToTheEndOfTheData)
{
    // Two full pages of 6400 samples and five more give a third page of five samples.
    MemoryRecord record = humRecord(200, 2 * 6400 + 5);
    const PageGeometry g = pageGeometry(4, 4, 200);
    DisplayPage page(record.reader(), 128, record.dataBytes(), g, {});
    const auto pages = allPages(page);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], std::vector<std::int32_t>(record.samples.begin(), record.samples.begin() + 6400));
    EXPECT_EQ(pages[2], std::vector<std::int32_t>(record.samples.end() - 5, record.samples.end()));
    EXPECT_EQ(page.cursor().firstSample(), 2 * 6400);
    EXPECT_EQ(page.cursor().pageStartSeconds, 64);
    // Opening converts the first page twice; the second and third pages bring the count to four.
    EXPECT_EQ(page.conversions(), 4u);  // the first page twice on opening
}

TEST(DisplayPage, PowerLineFilterCarriesItsStateFromPageToPage)
{
    // Opening converts the first page twice; from then on the filter runs on as if over one
    // signal: first page, first page again, second page, third page...
    MemoryRecord record = humRecord(200, 3 * 6400);
    const PageGeometry g = pageGeometry(4, 4, 200);
    DisplayPage page(record.reader(), 128, record.dataBytes(), g, {true, 50});
    const auto pages = allPages(page);
    ASSERT_EQ(pages.size(), 3u);

    // A single filter run over the first page and then the whole record matches the order in which
    // the display converts samples.
    CFilterPowerLineInterference filter;
    configurePowerLineFilter(filter, 200, 50);
    std::vector<std::int32_t> stream(record.samples.begin(), record.samples.begin() + 6400);
    stream.insert(stream.end(), record.samples.begin(), record.samples.end());
    std::vector<std::int32_t> filtered;
    for (std::int32_t x : stream)
        filtered.push_back(filter.Filter(x));
    for (std::size_t p = 0; p < 3; ++p) {
        // The first 6400 filtered samples belong to the first conversion done on opening, so page
        // p starts at 6400 × (p + 1).
        const auto from = filtered.begin() + static_cast<std::ptrdiff_t>(6400 * (p + 1));
        EXPECT_EQ(pages[p], std::vector<std::int32_t>(from, from + 6400)) << "page " << p + 1;
    }
}

TEST(DisplayPage, PowerLineFilterIsIgnoredAt100Sps)
{
    MemoryRecord record = humRecord(100, 1600);
    // At 100 sps the filter is on at 60 Hz, yet the page must equal the raw samples.
    DisplayPage page(record.reader(), 128, record.dataBytes(), pageGeometry(4, 4, 100), {true, 60});
    page.openRecord();
    EXPECT_EQ(std::vector<std::int32_t>(page.samples().begin(), page.samples().end()), record.samples);
}

// ---- rhythm verdict ----------------------------------------------------------------------

TEST(RhythmVerdict, ClassAndClusterCountChooseKeysAndLevel)
{
    // many is whether the page has many clusters; class 4 with many clusters drops its advice and
    // level to 3, and classes 0, 1, 9 and -1 fall back to RhythmAnalysis1 and level 0.
    struct Case {
        int rhythmClass;
        bool many;
        std::string rhythm, advice;
        int level;
    };
    const Case cases[] = {
        {2, false, "RhythmAnalysis2", "UserMes2", 2},   {2, true, "RhythmAnalysis8", "UserMes2", 2},
        {3, false, "RhythmAnalysis3", "UserMes3", 3},   {3, true, "RhythmAnalysis9", "UserMes3", 3},
        {4, false, "RhythmAnalysis4", "UserMes4", 4},   {4, true, "RhythmAnalysis10", "UserMes3", 3},
        {5, false, "RhythmAnalysis5", "UserMes3", 3},   {5, true, "RhythmAnalysis5", "UserMes3", 3},
        {6, false, "RhythmAnalysis6", "UserMes5", 1},   {6, true, "RhythmAnalysis6", "UserMes5", 1},
        {7, false, "RhythmAnalysis7", "UserMes3", 3},   {7, true, "RhythmAnalysis11", "UserMes3", 3},
        {8, false, "RhythmAnalysis12", "UserMes4", 4},  {8, true, "RhythmAnalysis13", "UserMes4", 4},
        {0, false, "RhythmAnalysis1", "UserMes1", 0},   {1, true, "RhythmAnalysis1", "UserMes1", 0},
        {9, false, "RhythmAnalysis1", "UserMes1", 0},   {-1, true, "RhythmAnalysis1", "UserMes1", 0},
    };
    for (const Case& c : cases) {
        const RhythmVerdict v = rhythmVerdict(c.rhythmClass, c.many);
        EXPECT_EQ(v.rhythmKey, c.rhythm) << c.rhythmClass << (c.many ? " many" : "");
        EXPECT_EQ(v.adviceKey, c.advice) << c.rhythmClass << (c.many ? " many" : "");
        EXPECT_EQ(v.level, c.level) << c.rhythmClass << (c.many ? " many" : "");
    }
    // Five clusters is the smallest count taken as many.
    EXPECT_FALSE(manyClusters(4));
    EXPECT_TRUE(manyClusters(5));
}

}  // namespace
}  // namespace mirvale
