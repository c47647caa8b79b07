// The zoom panel's arithmetic and scene without a drawing surface, the RR return map, and the
// beat template stored on a card: file format, damaged files, storing and reading it back
// through the model.

#include "display/beat_panel.h"
#include "display/display_model.h"
#include "display/rr_chart.h"
#include "display/stored_template.h"
#include "record/ecg_header.h"
#include "record/ecg_record.h"
#include "synth.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <numeric>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::readFileBytes;
using test::writeFileBytes;

std::string bracketed(std::string_view key)
{
    return "[" + std::string(key) + "]";
}

// ---- RR chart ------------------------------------------------------------------------------

TEST(RrChart, PointsScaleAt25mmPerSecondAndCapAt2s)
{
    struct Case {
        std::vector<std::int32_t> beats;
        int rate;
        std::vector<RrPoint> expected;
    };
    const auto same = [](const RrPoint& a, const RrPoint& b) {
        return a.across == b.across && a.up == b.up && a.capped == b.capped;
    };
    for (const Case& c : {
             // 75 bpm at 200 sps: 0.8 s = 20 mm = 80 pixels both ways.
             Case{{0, 160, 320, 480}, 200, {{80, 80, false}, {80, 80, false}}},
             Case{{0, 320, 640}, 400, {{80, 80, false}}},
             // A 2.5 s pause sits on the 50 mm edge and is marked as capped.
             Case{{0, 160, 660, 820}, 200, {{80, 200, true}, {200, 80, true}}},
             // Exactly 2 s is still on the chart.
             Case{{0, 400, 800}, 200, {{200, 200, false}}},
             // Two beats give no point; a rate below 100 has no scale.
             Case{{0, 160}, 200, {}},
             Case{{0, 80, 160}, 50, {}},
         }) {
        const std::vector<RrPoint> points = rrChartPoints(c.beats, c.rate, kPixelsPerMm);
        ASSERT_EQ(points.size(), c.expected.size()) << c.rate;
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_TRUE(same(points[i], c.expected[i])) << "beat " << i + 1 << " at " << c.rate << ": "
                                                         << points[i].across << "," << points[i].up;
    }
}

// ---- beat arithmetic -----------------------------------------------------------------------

TEST(BeatArithmetic, BeatsCutAtThePageEdgeCountOnlyTheirSamplesOnThePage)
{
    // A page of 10 samples: 100 everywhere but 200 at 4..5.
    std::vector<std::int32_t> raw(10, 100);
    raw[4] = raw[5] = 200;
    EXPECT_DOUBLE_EQ(beatWindowMean(raw, 3, 4), 150.0);
    EXPECT_DOUBLE_EQ(beatWindowMean(raw, -3, 4), 100.0);    // only sample 0 is on the page
    EXPECT_DOUBLE_EQ(beatWindowMean(raw, 8, 4), 100.0);     // samples 8 and 9
    EXPECT_DOUBLE_EQ(beatWindowMean(raw, 20, 4), 0.0);      // nothing on the page

    // Windows of 4 with 1 before the beat: beat 0 is cut at the start, beat 9 at the end.
    const std::vector<std::int32_t> beats{0, 5, 9};
    const AverageBeat average = averageBeat(raw, beats, 4, 1);
    EXPECT_EQ(average.count, (std::vector<int>{2, 3, 2, 2}));
    // Beat 5 (samples 4..7 = 200,200,100,100, mean 150) and the flat beats (deviation 0).
    EXPECT_DOUBLE_EQ(average.value[0], 50.0 / 2);
    EXPECT_DOUBLE_EQ(average.value[1], 50.0 / 3);
    EXPECT_DOUBLE_EQ(average.value[2], -50.0 / 2);

    // A stored template takes whole beats only.
    EXPECT_EQ(wholeBeatAverage(raw, beats, 4, 1), (std::vector<std::int32_t>{200, 200, 100, 100}));
    EXPECT_EQ(wholeBeatAverage(raw, std::vector<std::int32_t>{0, 9}, 4, 1), std::nullopt);
    EXPECT_EQ(wholeBeatAverage(raw, std::vector<std::int32_t>{}, 4, 1), std::nullopt);
}

TEST(PanelLayout, TheBeatFallsOnTheBeatLineAtEveryRate)
{
    for (const int rate : {100, 200, 400}) {
        const std::int32_t L = rate * 4 / 5;  // 0.8 s
        const PanelBeatLayout layout = panelBeatLayout(440, rate, L);
        EXPECT_EQ(layout.boxes, 8);  // 154 pixels: 7 boxes and more than half of one
        EXPECT_EQ(layout.beatLineX, 200);
        const int g = L * 35 / 100;
        EXPECT_NEAR(g * 400 / rate + layout.xOff + 10 * kPixelsPerMm, layout.beatLineX, 1) << rate;
    }
    EXPECT_EQ(panelBeatLayout(400, 200, 160).boxes, 7);  // 140 pixels: exactly 7 boxes
}

// ---- panel scene -----------------------------------------------------------------------------

// A page of regular beats at 200 sps, spread over 12 clusters (40 beats in all).
struct ClusteredPage {
    SynthRecording rec;
    std::vector<std::int32_t> beats;
    std::vector<std::vector<std::int32_t>> clusters;

    ClusteredPage()
    {
        SynthOptions o;
        o.seconds = 45;
        o.heartRate = 60;
        rec = synthesise(o);
        for (const SynthBeat& b : rec.beats)
            if (b.sample > 100 && beats.size() < 40)
                beats.push_back(b.sample);
        clusters.resize(12);
        for (std::size_t i = 0; i < beats.size(); ++i)
            clusters[i < 29 ? 0 : i - 28].push_back(beats[i]);  // one big cluster, 11 single beats
    }

    PanelInputs inputs() const
    {
        PanelInputs in;
        in.raw = rec.samples;
        in.sampleRate = 200;
        in.beatWindow = 200;
        in.pixelsPerUnit4x = 0.016;
        in.panelOffset = 255;
        in.panelWidth = 440;
        in.panelHeight = 510;
        in.beatWorkRan = true;
        in.clusters = clusters;
        in.beats = beats;
        in.clusteredBeatCount = beats.size();
        return in;
    }
};

TEST(PanelLayout, ChartAndPulseStayClearOfTheSelectorTheButtonAndTheBeat)
{
    // The panel on a full-HD screen and on every screen narrower than 1300 pixels.
    for (const auto& [width, height] : {std::pair{440, 510}, {184, 350}, {184, 374}, {230, 350}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const ZoomPanelPlacement p = zoomPanelPlacement(width, height);
        const int unit = p.rrUnit;
        // The chart's square and the labels under it (12.5 of its millimetres deep).
        const int chartLeft = width - 54 * unit;
        const int axisY = p.rrBottom - 16 * unit;
        const int labelsBottom = axisY + 50 * unit / 4;
        EXPECT_GE(chartLeft, 10 * kPixelsPerMm) << "on the selector column";
        EXPECT_GE(unit, 2) << "too small to read";
        const PanelRect button = updateTemplateButton(height);
        if (chartLeft < button.right) {
            EXPECT_LE(labelsBottom, button.top) << "on the update button";
        }
        EXPECT_LE(labelsBottom, height);
        // The 40-pixel pulse right of the beat's QRS and inside the panel; the captions apart.
        EXPECT_GE(p.pulseLeft, panelBeatLayout(width, 0, 0).beatLineX + 4 * kPixelsPerMm);
        EXPECT_LE(p.pulseLeft + 40, width);
        EXPECT_TRUE(p.captionsLeft >= p.pulseLeft + 40 || p.captionsTop >= 15 * kPixelsPerMm);
    }
    // A wide panel keeps the chart in its corner at screen scale.
    const ZoomPanelPlacement wide = zoomPanelPlacement(440, 510);
    EXPECT_EQ(wide.rrUnit, kPixelsPerMm);
    EXPECT_EQ(wide.rrBottom, 510);
}

TEST(PanelScene, SelectorViewsBoxesAndTheAllCounter)
{
    const ClusteredPage page;
    ASSERT_EQ(page.beats.size(), 40u);
    PanelInputs in = page.inputs();
    // 510 pixels hold 9 boxes: 12 clusters need two views.
    PanelScene scene = buildPanelScene(in);
    ASSERT_EQ(scene.mode, PanelScene::Mode::Cluster);
    EXPECT_EQ(scene.selectorBoxesPerView, 9);
    ASSERT_EQ(scene.boxes.size(), 9u);
    EXPECT_EQ(scene.boxes.front().label, "1");
    EXPECT_TRUE(scene.boxes.front().chosen);
    EXPECT_EQ(scene.boxes.back().label, "9");
    EXPECT_FALSE(scene.upArrowActive);
    EXPECT_TRUE(scene.downArrowActive);
    EXPECT_EQ(scene.counter, "29 / 40");
    EXPECT_EQ(scene.beats.size(), 29u);
    EXPECT_FALSE(scene.average.empty());

    // The second view: clusters 10 to 12, its second box chosen.
    in.selection.selectorPage = 2;
    in.selection.selectorBox = 1;
    in.selection.selectedCluster = 10;
    scene = buildPanelScene(in);
    ASSERT_EQ(scene.boxes.size(), 3u);
    EXPECT_EQ(scene.boxes[0].label, "10");
    EXPECT_EQ(scene.boxes[1].label, "11");
    EXPECT_TRUE(scene.boxes[1].chosen);
    EXPECT_TRUE(scene.upArrowActive);
    EXPECT_FALSE(scene.downArrowActive);
    EXPECT_EQ(scene.counter, "1 / 40");

    // ALL: every beat of the page as one cluster.
    in.selection.allSelected = true;
    scene = buildPanelScene(in);
    EXPECT_TRUE(scene.allChosen);
    EXPECT_EQ(scene.counter, "40 / 40");
    EXPECT_EQ(scene.beats.size(), 40u);
    EXPECT_TRUE(std::none_of(scene.boxes.begin(), scene.boxes.end(), [](const SelectorBox& b) { return b.chosen; }));

    // A box past the last cluster shows nothing but its number.
    in.selection.allSelected = false;
    in.selection.selectorBox = 5;
    in.selection.selectedCluster = 14;
    scene = buildPanelScene(in);
    EXPECT_EQ(scene.counter, "0 / 40");
    EXPECT_TRUE(scene.beats.empty());
    EXPECT_TRUE(scene.average.empty());
}

TEST(PanelScene, CurvesStayInThePanelAndSkipTheSelectorColumn)
{
    const ClusteredPage page;
    PanelInputs in = page.inputs();
    in.pixelsPerUnit4x = 1.0;  // far too high: every curve hits the panel's edges
    in.selection.allSelected = true;
    const PanelScene scene = buildPanelScene(in);
    for (const auto* strokes : {&scene.beats, &scene.average}) {
        for (const Stroke& s : *strokes) {
            ASSERT_GE(s.size(), 2u);
            for (std::size_t i = 1; i < s.size(); ++i) {
                EXPECT_GE(s[i].y, 0);
                EXPECT_LE(s[i].y, in.panelHeight - 2);
                EXPECT_GT(s[i].x, 10 * kPixelsPerMm);  // nothing is drawn over the selector column
            }
        }
    }

    // Single-beat mode: one curve of the clicked beat, no selector.
    in.pixelsPerUnit4x = 0.016;
    in.selection.singleBeatMode = true;
    in.selection.selectedBeat = page.beats[3];
    const PanelScene single = buildPanelScene(in);
    EXPECT_EQ(single.mode, PanelScene::Mode::SingleBeat);
    ASSERT_EQ(single.singleBeat.size(), 1u);
    EXPECT_TRUE(single.boxes.empty());
    // A beat at the page's first samples starts with its first sample on the page.
    in.selection.selectedBeat = 5;
    const PanelScene cut = buildPanelScene(in);
    ASSERT_FALSE(cut.singleBeat.empty());
    const PanelBeatLayout layout = panelBeatLayout(440, 200, 200);
    EXPECT_EQ(cut.singleBeat.front().front().x, (200 * 35 / 100 - 5) * 2 + layout.xOff);

    // Too few beats: an empty panel.
    in.beatWorkRan = false;
    EXPECT_EQ(buildPanelScene(in).mode, PanelScene::Mode::Empty);
}

TEST(PanelScene, AStoredTemplateKeepsItsOwnSpacingAndMeetsTheBeatLine)
{
    const ClusteredPage page;
    std::vector<std::int32_t> stored(160);  // 0.8 s at 200 sps, drawn for a 400-sps page
    std::iota(stored.begin(), stored.end(), 0);
    PanelInputs in = page.inputs();
    in.sampleRate = 400;
    in.beatWindow = 320;
    in.overlay = TemplateOverlay{stored, 200, 0};
    const PanelScene scene = buildPanelScene(in);
    ASSERT_EQ(scene.overlay.size(), 1u);
    const Stroke& curve = scene.overlay.front();
    ASSERT_EQ(curve.size(), stored.size());
    for (std::size_t i = 1; i < curve.size(); ++i)
        ASSERT_EQ(curve[i].x - curve[i - 1].x, 2);  // 400 / 200 pixels per value
    EXPECT_EQ(curve[160 * 35 / 100].x, scene.beatLineX);
}

// ---- template file -------------------------------------------------------------------------

TEST(StoredTemplateFile, PathUsesTheUserFolderOrAnonymity)
{
    EXPECT_EQ(templateFilePath("/card", "Ann", "IIe200"), fs::path("/card/Ann/IIe200.ctr"));
    EXPECT_EQ(templateFilePath("/card", "", "IIe200"), fs::path("/card/anonymity/IIe200.ctr"));
    for (const char* unsafe : {"..", ".", "a/b", "/etc"})
        EXPECT_EQ(templateFilePath("/card", unsafe, "IIe200"), std::nullopt) << unsafe;
    EXPECT_EQ(templateFilePath("", "Ann", "IIe200"), std::nullopt);
}

TEST(StoredTemplateFile, RoundTripAndDamagedFilesAreIgnored)
{
    TempDir dir;
    EcgHeader header;
    header.sampleRate = 200;
    const auto bytes = header.serialize();
    const std::vector<std::int32_t> values{-5, 0, 70000, -2000000000};
    ASSERT_TRUE(writeTemplateFile(dir / "t.ctr", bytes, values));
    const auto read = readTemplateFile(dir / "t.ctr");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rate, 200);
    EXPECT_EQ(read->values, values);
    EXPECT_EQ(fs::file_size(dir / "t.ctr"), 128u + 16u);

    // Nothing is written for an empty template, and the old file stays.
    std::string why;
    EXPECT_FALSE(writeTemplateFile(dir / "t.ctr", bytes, std::vector<std::int32_t>{}, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readTemplateFile(dir / "t.ctr")->values, values);

    const std::vector<std::uint8_t> good = readFileBytes(dir / "t.ctr");
    struct Damage {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> noRate = good;
    noRate[0] = noRate[1] = 0;
    std::vector<std::uint8_t> huge(128 + 4 * (kMaxStoredTemplateValues + 1), 0);
    huge[0] = 200;
    for (const Damage& d : {Damage{"empty", {}}, Damage{"half a header", {good.begin(), good.begin() + 60}},
                            Damage{"header only", {good.begin(), good.begin() + 128}},
                            Damage{"header and 3 bytes", {good.begin(), good.begin() + 131}},
                            Damage{"no sample rate", noRate}, Damage{"too many values", huge}}) {
        writeFileBytes(dir / "bad.ctr", d.bytes);
        EXPECT_EQ(readTemplateFile(dir / "bad.ctr"), std::nullopt) << d.what;
    }
    // A trailing partial value is left out.
    std::vector<std::uint8_t> partial = good;
    partial.push_back(1);
    writeFileBytes(dir / "partial.ctr", partial);
    EXPECT_EQ(readTemplateFile(dir / "partial.ctr")->values, values);
    EXPECT_EQ(readTemplateFile(dir / "missing.ctr"), std::nullopt);
    EXPECT_EQ(readTemplateFile(dir.path()), std::nullopt);  // a folder
}

// ---- storing through the model -----------------------------------------------------------

struct CardModel {
    TempDir dir;
    TempDir card;
    EcgRecord record;
    DisplayModel model{unattendedLayout(), bracketed, "1"};
    bool cardPresent = true;
    std::string userBox;

    explicit CardModel(int rate = 200, const std::string& userName = {})
    {
        SynthOptions o;
        o.seconds = 40;
        o.sampleRate = rate;
        o.leadCode = 0x11;  // lead II, electrode "e"
        o.userName = userName;
        writeFileBytes(dir / "rec.ECG", synthesise(o).fileBytes);
        EXPECT_TRUE(record.openRecord(dir / "rec.ECG"));
        model.openRecord(record);
        userBox = record.userName;
        model.setTemplateCard({[this] { return cardPresent ? card.path() : fs::path(); }, [this] { return userBox; }});
        model.paintPass();
    }
};

TEST(StoreTemplate, StoresOnTheCardAndDrawsItBack)
{
    CardModel m;
    ASSERT_TRUE(m.model.paint().beatWorkRan);
    EXPECT_FALSE(m.model.paint().overlayPresent);
    EXPECT_EQ(m.model.templateName(), "IIe200");

    const StoreTemplateResult stored = m.model.storeTemplate();
    ASSERT_EQ(stored.outcome, StoreTemplateResult::Outcome::Stored) << stored.detail;
    EXPECT_EQ(stored.messageKey, "updateOk");
    const fs::path file = m.card / "anonymity/IIe200.ctr";
    ASSERT_TRUE(fs::exists(file));
    const auto bytes = readFileBytes(file);
    const auto header = m.record.header.serialize();
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    EXPECT_EQ(bytes.size(), 128u + 4u * static_cast<std::size_t>(m.model.beatWindow()));

    // Read back at once, and on every pass: the page compared with its own template.
    EXPECT_TRUE(m.model.paint().overlayPresent);
    EXPECT_GT(m.model.paint().corTmpl, 0.95);
    m.model.paintPass();
    EXPECT_TRUE(m.model.paint().overlayPresent);
    EXPECT_EQ(m.model.storedTemplate().size(), static_cast<std::size_t>(m.model.beatWindow()));
    EXPECT_EQ(m.model.paint().corTmplText.substr(0, 9), "COR_tmpl=");
    EXPECT_TRUE(m.model.panelInputs().overlay.has_value());

    // The card taken out: the overlay goes with its data; storing asks for the card.
    m.cardPresent = false;
    m.model.paintPass();
    EXPECT_FALSE(m.model.paint().overlayPresent);
    EXPECT_TRUE(m.model.storedTemplate().empty());
    EXPECT_FALSE(m.model.panelInputs().overlay.has_value());
    const StoreTemplateResult noCard = m.model.storeTemplate();
    EXPECT_EQ(noCard.outcome, StoreTemplateResult::Outcome::NoCard);
    EXPECT_EQ(noCard.messageKey, "insertFTcard");

    // A new page starts again from COR_tmpl 1.0 until the template is read again.
    m.model.nextPage();
    m.model.paintPass();
    EXPECT_EQ(m.model.paint().corTmpl, 1.0);
}

TEST(StoreTemplate, UserFoldersAndNamesThatCannotBeFolders)
{
    CardModel m(200, "Ann");
    ASSERT_EQ(m.model.storeTemplate().outcome, StoreTemplateResult::Outcome::Stored);
    EXPECT_TRUE(fs::exists(m.card / "Ann/IIe200.ctr"));

    m.userBox = "../outside";
    const StoreTemplateResult refused = m.model.storeTemplate();
    EXPECT_EQ(refused.outcome, StoreTemplateResult::Outcome::WriteFailed);
    EXPECT_FALSE(refused.detail.empty());
    EXPECT_FALSE(fs::exists(m.card.path().parent_path() / "outside"));

    // A damaged file on the card is ignored: no overlay, COR_tmpl as it was.
    m.userBox = "Ann";
    writeFileBytes(m.card / "Ann/IIe200.ctr", std::vector<std::uint8_t>(100, 7));
    m.model.nextPage();
    m.model.paintPass();
    EXPECT_FALSE(m.model.paint().overlayPresent);
    EXPECT_EQ(m.model.paint().corTmpl, 1.0);
}

TEST(StoreTemplate, ATemplateOfAnotherRateIsDrawnAtItsOwnRate)
{
    CardModel at200;
    ASSERT_EQ(at200.model.storeTemplate().outcome, StoreTemplateResult::Outcome::Stored);
    const fs::path file = at200.card / "anonymity/IIe200.ctr";

    CardModel at400(400);
    fs::create_directories(at400.card / "anonymity");
    fs::copy_file(file, at400.card / "anonymity/IIe400.ctr");
    at400.model.paintPass();
    ASSERT_TRUE(at400.model.paint().overlayPresent);
    EXPECT_EQ(at400.model.storedTemplateRate(), 200);
    const PanelScene scene = buildPanelScene(at400.model.panelInputs());
    ASSERT_FALSE(scene.overlay.empty());
    const Stroke& curve = scene.overlay.front();
    for (std::size_t i = 1; i < curve.size(); ++i)
        ASSERT_EQ(curve[i].x - curve[i - 1].x, 2);
}

}  // namespace
}  // namespace mirvale
