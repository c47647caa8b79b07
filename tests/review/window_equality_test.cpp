// Every page of the whole-record scan is what the window shows when it opens that page: the
// display model, set to the same paging before the recording is opened, paged through page by
// page and painted, against the scan's report of each page.

#include "review/page_scan.h"
#include "synth.h"
#include "display/display_model.h"
#include "record/ecg_record.h"
#include "record/record_file.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// What the window shows for one page, in the scan's terms.
PageReport windowPage(const DisplayModel& model, std::int64_t number)
{
    PageReport p;
    const PageCursor& cursor = model.cursor();
    p.page = number;
    p.startSeconds = cursor.pageStartSeconds;
    p.firstSample = cursor.firstSample();
    p.sampleCount = cursor.pageSamples();
    p.clock = model.pageStartTime();
    const AnalysisResult& a = model.analysis();
    p.heartRate = a.heartRate;
    p.rhythmClass = a.rhythmClass;
    p.rhythmLevel = model.paint().verdict.level;
    p.rhythmKey = model.paint().verdict.rhythmKey;
    p.adviceKey = model.paint().verdict.adviceKey;
    p.varRR = a.varRR;
    p.ratio = a.ratio;
    p.clusters = model.paint().clustering.shownClusters;
    for (const std::int32_t beat : model.beats())
        p.beats.push_back(p.firstSample + beat);
    for (const std::int32_t beat : model.tracePlan().abnormalBeats)
        p.abnormalBeats.push_back(p.firstSample + beat);
    return p;
}

// The window with its paging chosen, then the recording opened and paged through; each page is
// painted twice, as a window often is, and both passes are kept.
std::vector<std::pair<PageReport, PageReport>> windowPages(const fs::path& file, const ScanOptions& o)
{
    EcgRecord record;
    EXPECT_TRUE(record.openRecord(file, RecordWrites::None));
    DisplayLayout layout = unattendedLayout();
    layout.rowsPerPage = o.rowsPerPage;
    DisplayModel model(layout, [](std::string_view key) { return std::string(key); });
    model.applySpeed(o.speedRow);
    if (o.mainsHz != 0) {
        if (model.settings().mains50Hz != (o.mainsHz == 50))
            model.toggleMainsFrequency();
        model.setPowerLineFilter(true);
    }
    model.openRecord(record);
    std::vector<std::pair<PageReport, PageReport>> pages;
    for (std::int64_t number = 1;; ++number) {
        model.paintPass();
        PageReport first = windowPage(model, number);
        model.paintPass();
        pages.emplace_back(std::move(first), windowPage(model, number));
        if (!model.nextEnabled())
            break;
        model.nextPage();
    }
    model.closeRecord();
    return pages;
}

void expectSamePage(const PageReport& scan, const PageReport& window)
{
    EXPECT_EQ(scan.page, window.page);
    EXPECT_EQ(scan.startSeconds, window.startSeconds);
    EXPECT_EQ(scan.firstSample, window.firstSample);
    EXPECT_EQ(scan.sampleCount, window.sampleCount);
    EXPECT_EQ(scan.clock, window.clock);
    EXPECT_EQ(scan.heartRate, window.heartRate);
    EXPECT_EQ(scan.rhythmClass, window.rhythmClass);
    EXPECT_EQ(scan.rhythmLevel, window.rhythmLevel);
    EXPECT_EQ(scan.rhythmKey, window.rhythmKey);
    EXPECT_EQ(scan.adviceKey, window.adviceKey);
    EXPECT_EQ(scan.varRR, window.varRR);
    EXPECT_EQ(scan.ratio, window.ratio);
    EXPECT_EQ(scan.clusters, window.clusters);
    EXPECT_EQ(scan.beats, window.beats);
    EXPECT_EQ(scan.abnormalBeats, window.abnormalBeats);
}

TEST(ReviewPages, EveryPageIsWhatTheWindowShowsForIt)
{
    struct Case {
        const char* name;
        SynthOptions synth;
        ScanOptions paging;
    };
    std::vector<Case> cases;
    {
        SynthOptions o;
        o.seconds = 400;
        o.ventricularBeats = {30, 31, 200};
        o.atrialBeats = {120};
        o.pauses = {{80, 3.0}, {300, 0}};
        o.noiseUv = 10;
        o.marks = {{4000, std::nullopt}, {50'000, std::nullopt}};
        cases.push_back({"premature beats and pauses", o, {1, 4, 0}});
    }
    {
        SynthOptions o;
        o.sampleRate = 400;
        o.seconds = 300;
        o.heartRate = 95;
        o.irregularity = 0.6;
        o.humHz = 50;
        o.humUv = 300;
        o.noiseUv = 15;
        cases.push_back({"very irregular with hum, filtered, 12.5 mm/s, 3 rows", o, {0, 3, 50}});
    }
    {
        SynthOptions o;
        o.sampleRate = 100;
        o.seconds = 200;
        o.heartRate = 110;
        o.atrialEvery = 6;
        o.humHz = 60;
        o.humUv = 100;
        o.header = SynthHeader::RawTimesOutOfRange;  // the window shows it repaired
        cases.push_back({"frequent atrial beats, raw header, 50 mm/s, 60 Hz", o, {2, 4, 60}});
    }
    {
        SynthOptions o;
        o.seconds = 250;
        o.ventricularEvery = 3;
        o.wanderUv = 150;
        o.noiseUv = 60;
        cases.push_back({"bigeminy-like, noisy, 3 rows", o, {1, 3, 0}});
    }
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "rec.ECG";
        test::writeFileBytes(file, synthesise(c.synth).fileBytes);
        std::vector<PageReport> scanned;
        const ScanOutcome outcome = scanRecord(file, c.paging, [&](const PageReport& p) { scanned.push_back(p); });
        ASSERT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
        const auto window = windowPages(file, c.paging);
        ASSERT_EQ(scanned.size(), window.size());
        bool marked = false;
        for (std::size_t i = 0; i < scanned.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            expectSamePage(scanned[i], window[i].first);
            expectSamePage(scanned[i], window[i].second);
            marked = marked || !scanned[i].abnormalBeats.empty();
        }
        EXPECT_EQ(outcome.recording.pages, static_cast<std::int64_t>(scanned.size()));
        if (c.synth.ventricularEvery == 0 && c.synth.irregularity == 0 && c.synth.atrialEvery == 0) {
            EXPECT_TRUE(marked) << "the fixture shows no abnormal beat";
        }
    }
}

// A page analysed by itself still takes over from the page before it what the window's pass
// keeps: here the variability grade, which a page whose RR intervals are all alike (a
// variability of exactly 0) keeps from the page before, and which decides whether its abnormal
// beats are marked. The recording is stitched from 16-second pages: slightly irregular (grade 1),
// perfectly regular with one beat of another shape, very irregular (grade 3), and the regular
// one again.
TEST(ReviewPages, APageTakesOverTheGradeOfThePageBeforeIt)
{
    constexpr int kRate = 200;
    constexpr std::size_t kPage = 16 * kRate;
    const auto piece = [](double irregularity, std::uint32_t seed) {
        SynthOptions o;
        o.seconds = 16;
        o.heartRate = 75;  // an RR of 160 samples
        o.irregularity = irregularity;
        o.seed = seed;
        return synthesise(o);
    };
    const auto regular = [&] {
        SynthRecording r = piece(0, 1);
        // A beat in the middle of the page gets a tall wave after its QRS: a cluster of its own,
        // in time, so that the intervals stay alike.
        const std::int32_t beat = r.beats[r.beats.size() / 2].sample;
        for (std::int32_t k = 12; k < 24; ++k)
            r.samples[static_cast<std::size_t>(beat + k)] += 8000;
        return r.samples;
    }();
    std::vector<std::int32_t> samples;
    for (const std::vector<std::int32_t>& page :
         {piece(0.05, 2).samples, regular, piece(0.7, 3).samples, regular}) {
        ASSERT_EQ(page.size(), kPage);
        samples.insert(samples.end(), page.begin(), page.end());
    }
    SynthOptions whole;
    whole.seconds = static_cast<double>(samples.size()) / kRate;
    std::vector<std::uint8_t> bytes = synthesise(whole).fileBytes;
    ASSERT_EQ(bytes.size(), kDataStart + samples.size() * kSampleBytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<std::uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b)
            bytes[kDataStart + i * kSampleBytes + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    test::TempDir dir;
    const fs::path file = dir / "stitched.ECG";
    test::writeFileBytes(file, bytes);

    const ScanOptions paging{2, 4, 0};  // 50 mm/s: pages of 16 s
    std::vector<PageReport> scanned;
    ASSERT_EQ(scanRecord(file, paging, [&](const PageReport& p) { scanned.push_back(p); }).status, ScanStatus::Ok);
    const auto window = windowPages(file, paging);
    ASSERT_EQ(scanned.size(), 4u);
    ASSERT_EQ(window.size(), 4u);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        expectSamePage(scanned[i], window[i].first);
        expectSamePage(scanned[i], window[i].second);
    }
    // The fixture does what it is for: the regular pages have a variability of 0 and one
    // abnormal beat, marked after the slightly irregular page and not after the very irregular one.
    for (const std::size_t i : {1u, 3u}) {
        EXPECT_EQ(scanned[i].varRR, 0.0) << "page " << i + 1;
        EXPECT_EQ(scanned[i].rhythmClass, 7) << "page " << i + 1;
    }
    EXPECT_EQ(scanned[1].abnormalBeats.size(), 1u);
    EXPECT_TRUE(scanned[3].abnormalBeats.empty());
}

}  // namespace
}  // namespace mirvale
