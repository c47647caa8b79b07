// The display model as the main window drives it: settings and captions, record and page
// texts, paging by buttons, slider and marks, the power-line filter, the beat selection, the
// highlight walk and the analysing steps of a paint pass.

#include "display/beat_selection.h"
#include "display/display_model.h"
#include "display/display_settings.h"
#include "display/record_texts.h"
#include "display/rhythm_verdict.h"
#include "display/trace_walk.h"
#include "record/ecg_record.h"
#include "synth.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mirvale {
namespace {

using test::TempDir;
using test::writeFileBytes;

// Dictionary texts stand for themselves in brackets, so a test sees which key was used.
std::string bracketed(std::string_view key)
{
    return "[" + std::string(key) + "]";
}

struct OpenModel {
    TempDir dir;
    EcgRecord record;
    DisplayModel model;

    explicit OpenModel(const SynthOptions& options, bool flat = false)
        : model(unattendedLayout(), bracketed, "1.2.3.4")
    {
        const auto file = dir / "rec.ECG";
        std::vector<std::uint8_t> bytes = synthesise(options).fileBytes;
        if (flat)
            std::fill(bytes.begin() + 128, bytes.end(), 0);  // no marks, so no trailer either
        writeFileBytes(file, bytes);
        EXPECT_TRUE(record.openRecord(file));
        model.openRecord(record);
    }
};

SynthOptions seconds(double length, int rate = 200)
{
    SynthOptions options;
    options.seconds = length;
    options.sampleRate = rate;
    return options;
}

// ---- settings ----------------------------------------------------------------------------

TEST(DisplaySettings, GainAndSpeedRowsSetValuesAndCaptions)
{
    struct GainCase {
        int row;
        double gain;
        const char *caption, *caption2x, *caption4x;
    };
    for (const GainCase& c : {GainCase{0, 2.5, "2.5mm/mV", "5mm/mV", "10mm/mV"}, GainCase{1, 5, "5mm/mV", "10mm/mV", "20mm/mV"},
                              GainCase{2, 10, "10mm/mV", "20mm/mV", "40mm/mV"}, GainCase{3, 20, "20mm/mV", "40mm/mV", "80mm/mV"}}) {
        DisplaySettings s;
        ASSERT_TRUE(selectGainRow(s, c.row));
        EXPECT_EQ(s.gainMmPerMv, c.gain);
        EXPECT_EQ(s.gainCaption, c.caption);
        EXPECT_EQ(s.gainCaption2x, c.caption2x);
        EXPECT_EQ(s.gainCaption4x, c.caption4x);
    }
    struct SpeedCase {
        int row, divisor;
        const char *caption, *caption2x;
    };
    for (const SpeedCase& c : {SpeedCase{0, 8, "12.5mm/s", "25mm/s"}, SpeedCase{1, 4, "25mm/s", "50mm/s"}, SpeedCase{2, 2, "50mm/s", "100mm/s"}}) {
        DisplaySettings s;
        ASSERT_TRUE(selectSpeedRow(s, c.row));
        EXPECT_EQ(s.speedDivisor, c.divisor);
        EXPECT_EQ(s.speedCaption, c.caption);
        EXPECT_EQ(s.speedCaption2x, c.caption2x);
    }
    // A row outside the table leaves everything as it was.
    DisplaySettings s;
    selectGainRow(s, 1);
    selectSpeedRow(s, 2);
    EXPECT_FALSE(selectGainRow(s, 4));
    EXPECT_FALSE(selectSpeedRow(s, -1));
    EXPECT_EQ(s.gainMmPerMv, 5);
    EXPECT_EQ(s.speedCaption, "50mm/s");
    // One millimetre is four pixels: at 10 mm/mV one unit (0.1 uV) is 0.004 pixels.
    EXPECT_DOUBLE_EQ(pixelsPerUnit(10), 0.004);
    EXPECT_DOUBLE_EQ(pixelsPerUnit4x(2.5), 0.004);
}

TEST(DisplaySettings, BeforeAnyRecordTheDefaultRowsCaptionTheGrids)
{
    const DisplayModel model(unattendedLayout(), bracketed);
    EXPECT_EQ(model.settings().gainCaption, "10mm/mV");
    EXPECT_EQ(model.settings().speedCaption, "25mm/s");
    EXPECT_EQ(model.settings().gainCaption4x, "40mm/mV");
    EXPECT_EQ(model.settings().panelSpeedCaption, "100mm/s");
    EXPECT_EQ(model.settings().gainMmPerMv, 0);  // no scale until a record is opened
    EXPECT_EQ(model.settings().pliStatusText, "[removePLI]:[disable]");
    EXPECT_FALSE(model.previousEnabled());
    EXPECT_FALSE(model.nextEnabled());
}

TEST(DisplayLayout, TrackbarStartFollowsTheRows)
{
    // The trace offset starts at half the area, 50 pixels lower with three rows.
    EXPECT_EQ(DisplayModel(DisplayLayout{4, 800, 940, 440, 510}, bracketed).settings().traceOffset, 470);
    EXPECT_EQ(DisplayModel(DisplayLayout{3, 800, 628, 81, 374}, bracketed).settings().traceOffset, 314 + 50);
    EXPECT_EQ(DisplayModel(DisplayLayout{3, 800, 628, 81, 374}, bracketed).settings().panelOffset, 187);
}

// ---- record texts --------------------------------------------------------------------------

TEST(RecordTexts, NumbersAndClockFormats)
{
    for (const auto& [rate, name] : std::vector<std::pair<int, std::string>>{
             {100, "100"}, {150, "100"}, {151, "200"}, {250, "200"}, {251, "400"}, {400, "400"}})
        EXPECT_EQ(rateName(rate), name) << rate;
    EXPECT_EQ(markText(0, 3), "0/3");
    EXPECT_EQ(markClockText(93005), "09:30:05");
    EXPECT_EQ(markClockText(235959), "23:59:59");
    EXPECT_EQ(elapsedText(90061), "25:01:01");
    for (const auto& [rate, key] : std::vector<std::pair<int, std::string>>{
             {0, "brady"}, {59, "brady"}, {60, "normal"}, {100, "normal"}, {101, "techy"}})
        EXPECT_EQ(heartRateClassKey(rate), key) << rate;
}

TEST(RecordTexts, BuiltFromTheOpenRecord)
{
    SynthOptions options = seconds(3725.5);
    options.start = {2023, 11, 7, 23, 59, 50};
    options.leadCode = 0x11;  // lead II, electrode "e"
    options.userName = "Li Wei";
    options.lowCutoff = 5;
    options.highCutoff = 4000;
    OpenModel m(options);
    const RecordTexts& t = m.model.recordTexts();
    EXPECT_EQ(t.recordDateTimeText, "2023-11-07 23:59:50 ");
    EXPECT_EQ(t.totalText, "01:02:05");
    EXPECT_EQ(t.sampleRateText, "200sps");
    EXPECT_EQ(t.leadText, "II-e");
    EXPECT_EQ(t.userName, "Li Wei");
    EXPECT_EQ(t.windowTitle, "Mirvale,1.2.3.4- " + m.record.path.string());
    // The page crosses midnight: the clock wraps, the elapsed time does not.
    EXPECT_EQ(m.model.currentDisplayText(), "23:59:50-00:00:22 ");
    m.model.paintPass();
    EXPECT_EQ(m.model.resultTexts().band, "[filterrange]0.05-40.00Hz");
}

// A recording held in memory shows its channel as the lead and the file's rate beside the
// rate analysed, and pages like a .ECG of its samples.
TEST(DisplayModelTexts, MemoryRecordShowsChannelAndBothRates)
{
    const auto lookup = [](std::string_view key) {
        return key == "fileRate" ? std::string("%1 to %2sps") : bracketed(key);
    };
    DisplayModel model(unattendedLayout(), lookup, "1.2.3.4");
    EcgRecord record;
    MemoryRecord memory;
    memory.samples = synthesise(seconds(40, 400)).samples;
    memory.sampleRate = 400;
    memory.fileSampleRate = 360;
    memory.formatName = "WFDB";
    memory.channelLabel = "MLII";
    memory.start = makeLocalDateTime(2019, 12, 24, 13, 5, 9);
    record.openInMemory("/records/100.hea", memory);
    model.openRecord(record);

    const RecordTexts& t = model.recordTexts();
    EXPECT_EQ(t.sampleRateText, "360 to 400sps");
    EXPECT_EQ(t.leadText, "MLII");
    EXPECT_EQ(t.recordDateTimeText, "2019-12-24 13:05:09 ");
    EXPECT_EQ(t.totalText, "00:00:40");
    EXPECT_EQ(t.windowTitle, "Mirvale,1.2.3.4- /records/100.hea");
    EXPECT_TRUE(model.nextEnabled());
    model.readPage(1);
    EXPECT_EQ(model.currentDisplayText(), "13:05:41-13:06:13");

    // A file at the rate analysed shows it once.
    memory.samples.resize(400);
    memory.fileSampleRate = 400;
    record.openInMemory("/records/100.hea", memory);
    model.openRecord(record);
    EXPECT_EQ(model.recordTexts().sampleRateText, "400sps");
}

// ---- paging ------------------------------------------------------------------------------

TEST(DisplayModelPaging, ButtonsSliderAndLabelsAcrossAPartialLastPage)
{
    // 100 s at 200 sps and 25 mm/s: pages of 4 rows x 1600 samples, the last holding 800.
    SynthOptions options = seconds(100);
    OpenModel m(options);
    DisplayModel& model = m.model;
    EXPECT_EQ(model.currentDisplayText(), "09:30:00-09:30:32 ");
    EXPECT_EQ(model.rowLabels()[0], "00:00:00 (09:30:00 )");
    EXPECT_EQ(model.rowLabels()[3], "00:00:24 (09:30:24 )");
    EXPECT_FALSE(model.previousEnabled());
    EXPECT_TRUE(model.nextEnabled());
    EXPECT_EQ(model.sliderMaximum(), 3);

    model.nextPage();
    model.nextPage();
    const std::vector<std::string> page2Labels = model.rowLabels();
    model.nextPage();
    EXPECT_EQ(model.cursor().firstSample(), 19200);
    EXPECT_EQ(model.rawPage().size(), 800u);
    EXPECT_FALSE(model.nextEnabled());
    EXPECT_EQ(model.sliderPosition(), 3);
    EXPECT_EQ(model.currentDisplayText(), "09:31:36-09:32:08");
    // Only the partial row gets a new label; the rows beyond keep theirs.
    EXPECT_EQ(model.rowLabels()[0], "00:01:36 (09:31:36 )");
    EXPECT_EQ(model.rowLabels()[1], page2Labels[1]);

    // The slider moves by the difference to the page shown.
    model.sliderMoved(1);
    EXPECT_EQ(model.cursor().firstSample(), 6400);
    EXPECT_EQ(model.sliderPosition(), 1);
    // A move of several pages shows the range of the page reached.
    model.sliderMoved(3);
    EXPECT_EQ(model.currentDisplayText(), "09:31:36-09:32:08");

    // Before the first page the cursor clamps to it.
    model.readPage(-7);
    EXPECT_EQ(model.cursor().firstSample(), 0);
    EXPECT_FALSE(model.previousEnabled());
    EXPECT_EQ(model.currentDisplayText(), "09:30:00-09:30:32");
}

TEST(DisplayModelPaging, SpeedChangeKeepsThePageStart)
{
    OpenModel m(seconds(200));
    m.model.nextPage();
    m.model.nextPage();
    const std::int64_t first = m.model.cursor().firstSample();
    m.model.applySpeed(0);  // 12.5 mm/s: rows of 16 s
    EXPECT_EQ(m.model.cursor().firstSample(), first);
    EXPECT_EQ(m.model.geometry().samplesPerRow, 3200);
    EXPECT_EQ(m.model.rawPage().size(), 12800u);
    EXPECT_EQ(m.model.settings().speedCaption, "12.5mm/s");
    EXPECT_EQ(m.model.sliderMaximum(), 3);  // ceil(40000 / 12800) - 1
}

TEST(DisplayModelPaging, MarkButtonsJumpToTheMarksPages)
{
    SynthOptions options = seconds(100);
    options.marks = {{1000, 93005}, {7000, 93035}, {7100, 93036}};
    OpenModel m(options);
    DisplayModel& model = m.model;
    EXPECT_TRUE(model.nextMarkEnabled());
    EXPECT_FALSE(model.previousMarkEnabled());
    model.previousMark();  // nothing to go back to
    EXPECT_EQ(model.currentMark(), 0);

    model.nextMark();
    EXPECT_EQ(model.markText(), "1/3");
    EXPECT_EQ(model.cursor().firstSample(), 0);
    model.nextMark();
    EXPECT_EQ(model.cursor().firstSample(), 6400);
    model.nextMark();  // same page: read again in place
    EXPECT_EQ(model.cursor().firstSample(), 6400);
    EXPECT_EQ(model.markText(), "3/3");
    EXPECT_FALSE(model.nextMarkEnabled());

    // The trace walk meets the page's marks at their samples, the current one included.
    model.paintPass();
    EXPECT_EQ(model.paint().markCursorAtPageStart, 1u);
    std::vector<std::pair<std::int64_t, std::size_t>> seen;
    walkTrace(model.tracePlan(), nullptr, [&](const TraceStep& s) {
        for (std::size_t k = s.markBegin; k < s.markEnd; ++k)
            seen.emplace_back(s.t, k);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::size_t>>{{600, 1}, {700, 2}}));

    model.previousMark();
    model.previousMark();
    EXPECT_EQ(model.cursor().firstSample(), 0);
    EXPECT_EQ(model.markText(), "1/3");
}

// ---- power-line filter ---------------------------------------------------------------------

SynthOptions humming(int rate)
{
    SynthOptions options = seconds(40, rate);
    options.humUv = 300;
    options.humHz = 50;
    return options;
}

std::vector<std::int32_t> copy(std::span<const std::int32_t> s)
{
    return {s.begin(), s.end()};
}

TEST(DisplayModelFilter, GainChangeWithTheFilterOnMatchesReopeningAtThatGain)
{
    OpenModel changed(humming(200));
    changed.model.setPowerLineFilter(true);
    changed.model.applyGain(3);

    OpenModel reopened(humming(200));
    reopened.model.applyGain(3);
    reopened.model.setPowerLineFilter(true);
    reopened.model.closeRecord();
    reopened.model.openRecord(reopened.record);

    EXPECT_EQ(copy(changed.model.rawPage()), copy(reopened.model.rawPage()));
    EXPECT_EQ(copy(changed.model.pixelPage()), copy(reopened.model.pixelPage()));
    EXPECT_EQ(changed.model.settings().pliStatusText, "[removePLI]:[enable]");
}

TEST(DisplayModelFilter, FilterOnlyAbove100SpsAndMainsToggleReturns)
{
    OpenModel slow(humming(100));
    const auto unfiltered = copy(slow.model.rawPage());
    slow.model.setPowerLineFilter(true);
    EXPECT_EQ(copy(slow.model.rawPage()), unfiltered);
    EXPECT_EQ(slow.model.settings().pliStatusText, "[removePLI]:[enable]");

    OpenModel m(humming(200));
    m.model.setPowerLineFilter(true);
    const auto at50 = copy(m.model.rawPage());
    EXPECT_NE(at50, copy(OpenModel(humming(200)).model.rawPage()));
    m.model.toggleMainsFrequency();
    EXPECT_STREQ(mainsCaption(m.model.settings().mains50Hz), "60Hz");
    EXPECT_NE(copy(m.model.rawPage()), at50);
    m.model.toggleMainsFrequency();
    EXPECT_STREQ(mainsCaption(m.model.settings().mains50Hz), "50Hz");
    EXPECT_EQ(copy(m.model.rawPage()), at50);
}

// ---- highlight walk and trace walk -----------------------------------------------------------

struct WalkCase {
    const char* name;
    std::vector<std::int32_t> beats;
    std::int32_t window;
    bool active;
    bool heartRateKnown;
    std::set<std::int64_t> highlighted;
    std::set<std::int64_t> skipped;
};

std::set<std::int64_t> range(std::int64_t from, std::int64_t to)
{
    std::set<std::int64_t> r;
    for (std::int64_t t = from; t <= to; ++t)
        r.insert(t);
    return r;
}

std::set<std::int64_t> joined(std::set<std::int64_t> a, const std::set<std::int64_t>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

TEST(HighlightWalk, WindowsAreHighlightedFromStartToEnd)
{
    // Beat windows of L = 20 start 7 samples before the beat.
    const WalkCase cases[] = {
        {"inside the page", {50}, 20, true, true, range(43, 62), {63}},
        {"starts before the page", {3}, 20, true, true, range(1, 15), {16}},
        {"starts at sample 0", {7}, 20, true, true, range(1, 19), {20}},
        {"overlapping windows join", {50, 60}, 20, true, true, joined(range(43, 62), range(64, 73)), {63, 74}},
        {"apart windows", {50, 150}, 20, true, true, joined(range(43, 62), range(143, 162)), {63, 163}},
        {"fewer than 5 beats", {50}, 20, false, true, {}, {}},
        {"no heart rate", {50}, 20, true, false, {}, {}},
    };
    for (const WalkCase& c : cases) {
        HighlightWalk walk(c.beats, c.window, c.active, c.heartRateKnown);
        std::set<std::int64_t> highlighted, skipped;
        for (std::int64_t t = 1; t < 400; ++t) {
            const SegmentPen pen = walk.segment(t);
            if (pen == SegmentPen::Highlight)
                highlighted.insert(t);
            else if (pen == SegmentPen::Skip)
                skipped.insert(t);
        }
        EXPECT_EQ(highlighted, c.highlighted) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
    }
}

TEST(TraceWalk, RowsEndAtTheLastSampleAndArrowsMatchTheirBeats)
{
    const std::vector<std::int32_t> abnormal = {0, 5, 5, 1700};
    TracePlan plan;
    plan.sampleCount = 1750;
    plan.samplesPerRow = 800;
    plan.abnormalBeats = abnormal;
    std::vector<int> rows;
    std::vector<std::int64_t> arrows;
    std::int64_t last = 0;
    walkTrace(plan, [&](int r) { rows.push_back(r); }, [&](const TraceStep& s) {
        if (s.abnormal)
            arrows.push_back(s.t);
        EXPECT_EQ(s.t, std::int64_t{s.row} * 800 + s.i);
        last = s.t;
    });
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(last, 1749);
    // The beat at sample 0 (only moved to) does not hold back those after it.
    EXPECT_EQ(arrows, (std::vector<std::int64_t>{5, 1700}));
}

// ---- selection ---------------------------------------------------------------------------

TEST(BeatSelection, SelectorColumnZones)
{
    constexpr int u = kPixelsPerMm;
    const int panelHeight = 510;  // (510 - 120) / 40: 9 boxes per view
    ASSERT_EQ(boxesPerView(panelHeight), 9);
    struct Case {
        const char* name;
        Point click;
        bool arrows;
        int startPage;
        bool all;
        int page, box, cluster;
    };
    const Case cases[] = {
        {"first box", kFirstSelectorBox, false, 1, false, 1, 0, 0},
        {"third box", {kPanelLeft + 5 * u, 47 * u}, false, 1, false, 1, 2, 2},
        {"ALL", {kPanelLeft + 5 * u, 5 * u}, false, 1, true, 1, 0, 0},
        {"down arrow", {kPanelLeft + 5 * u, 115 * u}, true, 1, false, 2, 0, 9},
        {"down arrow on the last view", {kPanelLeft + 5 * u, 115 * u}, true, 2, false, 2, 0, 9},
        {"down arrow on a repaint", {kPanelLeft + 5 * u, 115 * u}, false, 1, false, 1, 0, 0},
        {"up arrow", {kPanelLeft + 5 * u, 15 * u}, true, 2, false, 1, 0, 0},
        {"box on the second view", {kPanelLeft + 5 * u, 35 * u}, false, 2, false, 2, 1, 10},
    };
    for (const Case& c : cases) {
        BeatSelection s;
        s.selectorPage = c.startPage;
        s.storedClick = c.click;
        resolveSelector(s, panelHeight, 12, c.arrows);
        EXPECT_EQ(s.allSelected, c.all) << c.name;
        EXPECT_EQ(s.selectorPage, c.page) << c.name;
        EXPECT_EQ(s.selectorBox, c.box) << c.name;
        if (!c.all) {
            EXPECT_EQ(s.selectedCluster, c.cluster) << c.name;
        }
    }
}

TEST(BeatSelection, TraceClickMapsToThePageSample)
{
    const PageGeometry g = pageGeometry(4, 4, 200);  // 1600 samples per row, 2 per pixel
    // Trace area 940 high, offset at its middle: rows are 235 pixels high.
    EXPECT_EQ(traceClickSample({100, 10}, 940, 470, g), 200);
    EXPECT_EQ(traceClickSample({100, 240}, 940, 470, g), 1600 + 200);
    EXPECT_EQ(traceClickSample({0, 900}, 940, 470, g), 3 * 1600);
    // Moving the trace down by 100 pixels moves the rows with it.
    EXPECT_EQ(traceClickSample({100, 240}, 940, 570, g), 200);
}

// ---- the paint pass ----------------------------------------------------------------------

SynthOptions withPrematureBeats()
{
    SynthOptions options = seconds(64);
    options.heartRate = 75;
    options.ventricularBeats = {8, 20, 31};
    return options;
}

TEST(DisplayModelPaint, PassAnalysesTheNewPageAndRaisesTheWorstLevel)
{
    OpenModel m(withPrematureBeats());
    DisplayModel& model = m.model;
    model.paintPass();
    const AnalysisResult& a = model.analysis();
    ASSERT_GE(a.beatCount, 5);
    EXPECT_FALSE(a.analysisPending);
    EXPECT_EQ(model.paint().heartRateText, "HR\xEF\xBC\x9A" + std::to_string(a.heartRate) + "bpm");
    EXPECT_TRUE(model.paint().beatWorkRan);
    EXPECT_EQ(model.worstRhythmLevel(), std::max(0, model.paint().verdict.level));
    EXPECT_EQ(m.record.worstRhythmLevel, model.worstRhythmLevel());
    // The highlight is the selected (first, largest) cluster.
    EXPECT_EQ(model.paint().highlightList, copy(model.selectedClusterBeats()));
    EXPECT_EQ(model.resultTexts().rhythm, bracketed(model.paint().verdict.rhythmKey));
    EXPECT_EQ(model.resultTexts().corTmpl, std::string(14, ' ') + "COR_tmpl=1.00");

    // A page of the same rhythm again, then one of its level cannot lower the record's level.
    const int worst = model.worstRhythmLevel();
    model.nextPage();
    model.paintPass();
    EXPECT_GE(model.worstRhythmLevel(), worst);
}

TEST(DisplayModelPaint, SingleBeatAllAndPageChangeChooseTheHighlight)
{
    OpenModel m(withPrematureBeats());
    DisplayModel& model = m.model;
    model.paintPass();
    const std::vector<std::int32_t> beats = copy(model.beats());
    ASSERT_GE(beats.size(), 5u);

    // A click above the fourth beat of the first row picks that beat alone.
    const std::int32_t target = beats[3];
    const int x = target / 2;  // 2 samples per pixel at 25 mm/s and 200 sps
    model.clickTrace({x, 10});
    model.paintPass();
    EXPECT_TRUE(model.selection().singleBeatMode);
    EXPECT_EQ(model.paint().highlightList, std::vector<std::int32_t>{target});
    model.leaveSingleBeat();

    // ALL highlights every beat; the beat view then holds them as one cluster.
    EXPECT_TRUE(model.clickSelector({kPanelLeft + 20, 20}));
    model.paintPass();
    EXPECT_EQ(model.paint().highlightList, beats);
    model.rerunBeatWork();
    model.applyAllSelection();
    ASSERT_EQ(model.analysis().clusters.size(), 1u);
    EXPECT_EQ(model.analysis().clusters[0], beats);

    // A new page returns to the first cluster of the first view.
    model.nextPage();
    model.paintPass();
    EXPECT_FALSE(model.selection().singleBeatMode);
    EXPECT_EQ(model.selection().selectedCluster, 0);
    EXPECT_EQ(model.selection().storedClick, kFirstSelectorBox);
}

TEST(DisplayModelPaint, EmptyAndFlatPagesAreQuiet)
{
    // A flat recording: no beats, nothing highlighted, no arrows.
    OpenModel m(seconds(20), true);
    m.model.paintPass();
    EXPECT_FALSE(m.model.paint().beatWorkRan);
    EXPECT_TRUE(m.model.paint().highlightList.empty());
    EXPECT_TRUE(m.model.tracePlan().abnormalBeats.empty());
    // A mark beyond the data leads to an empty page, which the pass survives.
    m.model.readPage(50);
    EXPECT_TRUE(m.model.rawPage().empty());
    m.model.paintPass();
    EXPECT_EQ(traceRowCount(0, 1600), 0);
}

}  // namespace
}  // namespace mirvale
