#include "report/png_report.h"

#include "app/multi_language_support.h"
#include "common/test_support.h"
#include "report_fixture.h"
#include "display/display_model.h"
#include "record/ecg_record.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <QImage>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using Opened = test::OpenedRecording;

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = new QGuiApplication(argc_, argv_); }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char name_[16] = "png_report_test";
    char* argv_[2] = {name_, nullptr};
    QGuiApplication* app_ = nullptr;
};
[[maybe_unused]] const auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

struct Setting {
    int speedRow = 1;
    bool invert = false;
    bool pli = false;
    int gainRow = 2;
};

void show(Opened& o, const fs::path& file, const Setting& setting, bool paint, int language = 1)
{
    ASSERT_TRUE(o.record.openRecord(file));
    auto d = test::reportDictionary(language);
    o.model = std::make_unique<DisplayModel>(unattendedLayout(),
                                             [d](std::string_view key) { return d->GetTextUtf8(key); });
    o.model->openRecord(o.record);
    o.model->applySpeed(setting.speedRow);
    o.model->applyGain(setting.gainRow);
    o.model->setInvert(setting.invert);
    o.model->setPowerLineFilter(setting.pli);
    if (paint)
        o.model->paintPass();
}

// A synthetic recording opened in a model, the first page analysed unless `paint` is false
// (the batch run reports without a paint pass).
std::unique_ptr<Opened> openSynth(const SynthOptions& options, const Setting& setting = {}, bool paint = true)
{
    auto o = std::make_unique<Opened>();
    const fs::path file = o->dir / "rec.ECG";
    test::writeFileBytes(file, synthesise(options).fileBytes);
    show(*o, file, setting, paint);
    return o;
}

SynthOptions regular(int sampleRate = 200)
{
    SynthOptions o;
    o.sampleRate = sampleRate;
    o.heartRate = 75;
    o.seconds = 40;
    return o;
}

PngCanvas draw(DisplayModel& model, int scale = 8)
{
    PngReportOptions options;
    options.scale = scale;
    options.printTime = makeLocalDateTime(2024, 6, 1, 12, 0, 0);
    std::string error;
    std::optional<PngCanvas> canvas = DrawPngReport(model, options, &error);
    EXPECT_TRUE(canvas.has_value()) << error;
    return canvas ? *canvas : PngCanvas(1, 1);
}

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 255, 0);

// Pixels of a colour in a rectangle given in millimetres (inclusive, canvas coordinates).
int countIn(const PngCanvas& c, int s, double left, double right, double bottom, double top, QRgb colour)
{
    int n = 0;
    for (int y = mmToPixels(bottom, s); y <= mmToPixels(top, s); ++y)
        for (int x = mmToPixels(left, s); x <= mmToPixels(right, s); ++x)
            n += c.pixelAt(x, y) == colour;
    return n;
}

int notWhiteIn(const PngCanvas& c, int xFrom, int xTo, int yFrom, int yTo)
{
    int n = 0;
    for (int y = yFrom; y <= yTo; ++y)
        for (int x = xFrom; x <= xTo; ++x)
            n += c.pixelAt(x, y) != kWhite;
    return n;
}

QRgb at(const PngCanvas& c, int s, double xMm, double yMm)
{
    return c.pixelAt(mmToPixels(xMm, s), mmToPixels(yMm, s));
}

// ---- The sheet ---------------------------------------------------------------------------------

TEST(PngReportSheet, SizeFrameAndDividersAtEachScale)
{
    auto f = openSynth(regular());
    for (const int s : {8, 4, 1}) {
        SCOPED_TRACE(s);
        const PngCanvas c = draw(*f->model, s);
        EXPECT_EQ(c.width(), 292 * s);
        EXPECT_EQ(c.height(), 203 * s);
        for (const auto& [x, y] : {std::pair{10.0, 100.0}, {282.0, 100.0}, {150.0, 15.0}, {150.0, 183.0}, {250.0, 15.0}})
            EXPECT_EQ(at(c, s, x, y), kRed) << x << "," << y;
        EXPECT_EQ(at(c, s, 215, 50), kBlack);
        EXPECT_EQ(at(c, s, 270, 78), kBlack);
        // The grid: a dot at a millimetre point, and paper between them.
        EXPECT_EQ(at(c, s, 12, 30), kRed);
        if (s > 1) {
            EXPECT_EQ(c.pixelAt(mmToPixels(12, s) + 1, mmToPixels(30, s) + 1), kWhite);
        }
    }
    EXPECT_EQ(pngReportSize(8), QSize(2336, 1624));
    EXPECT_EQ(pngReportSize(4), QSize(1168, 812));
}

// ---- The trace rows ----------------------------------------------------------------------------

// Row 0's baseline is 25 mm below the frame's top; rows are 40 mm apart.
double baselineMm(int row)
{
    return 183 - (40.0 * row + 25);
}

TEST(PngReportTrace, StaysInsideTheTraceAreaWhateverTheAmplitude)
{
    // 50 mV complexes at 20 mm/mV would reach a metre above and below their rows.
    SynthOptions o = regular();
    o.amplitudeUv = 50000;
    o.ventricularEvery = 5;
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert);
        auto f = openSynth(o, Setting{1, invert, false, 3});
        const int s = 8;
        const PngCanvas c = draw(*f->model, s);
        const int w = c.width();
        EXPECT_EQ(notWhiteIn(c, 1, w, 1, mmToPixels(15, s) - 1), 0) << "below the frame";
        EXPECT_EQ(notWhiteIn(c, 1, mmToPixels(10, s) - 1, 1, c.height()), 0) << "left of the frame";
        EXPECT_EQ(notWhiteIn(c, mmToPixels(282, s) + 2, w, 1, c.height()), 0) << "right of the frame";
        // Between the frame's top and the file line, clear of the texts' ends.
        EXPECT_EQ(notWhiteIn(c, mmToPixels(120, s), mmToPixels(230, s), mmToPixels(183, s) + 2, mmToPixels(190, s)), 0)
            << "above the trace area";
        // The clamped trace runs along the area's top and bottom edges.
        EXPECT_GT(countIn(c, s, 11, 180, 183, 183, kBlack) + countIn(c, s, 11, 180, 183.2, 183.2, kBlack), 0);
        EXPECT_GT(countIn(c, s, 11, 180, 15, 15.2, kBlack), 0);
    }
}

TEST(PngReportTrace, InvertMirrorsTheRowsAboutTheirBaseline)
{
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert);
        auto f = openSynth(regular(), Setting{1, invert, false});
        const int s = 8;
        const PngCanvas c = draw(*f->model, s);
        // R waves of 1 mV stand 10 mm above the baseline, or hang below it when inverted.
        const double b = baselineMm(0);
        const int above = countIn(c, s, 11, 180, b + 4, b + 9, kBlack) + countIn(c, s, 11, 180, b + 4, b + 9, kBlue);
        const int below = countIn(c, s, 11, 180, b - 9, b - 4, kBlack) + countIn(c, s, 11, 180, b - 9, b - 4, kBlue);
        if (invert)
            EXPECT_GT(below, 4 * above + 20);
        else
            EXPECT_GT(above, 4 * below + 20);
    }
}

// Highlight pixels (of `colour`) within a millimetre of a beat's R peak in its row.
int highlightAtBeat(const PngCanvas& c, const DisplayModel& model, std::int32_t beat, QRgb colour)
{
    const int s = 8;  // 25 mm/s at 200 sps: one pixel per sample
    const int spr = model.geometry().samplesPerRow;
    const int row = beat / spr;
    const int x = mmToPixels(11, s) + beat % spr;
    const int y = mmToPixels(baselineMm(row), s);
    int n = 0;
    for (int yy = y - 15 * s; yy <= y + 15 * s; ++yy)
        for (int xx = x - s; xx <= x + s; ++xx)
            n += c.pixelAt(xx, yy) == colour;
    return n;
}

TEST(PngReportTrace, HighlightCoversTheSelectedBeatsOnly)
{
    SynthOptions o = regular();
    o.ventricularEvery = 4;  // two clusters: the selected one and the ventricular beats
    struct Case {
        const char* name;
        bool singleBeat;
        QRgb colour;
        QRgb other;
    } const cases[] = {{"cluster", false, kBlue, kGreen}, {"single beat", true, kGreen, kBlue}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto f = openSynth(o);
        DisplayModel& m = *f->model;
        if (k.singleBeat) {
            m.clickTrace(Point{400, 300});
            m.paintPass();
        }
        const std::vector<std::int32_t> highlighted = m.paint().highlightList;
        ASSERT_FALSE(highlighted.empty());
        ASSERT_LT(highlighted.size(), m.beats().size());
        const PngCanvas c = draw(m);
        for (const std::int32_t beat : m.beats()) {
            if (beat < 10 || beat + 10 >= static_cast<std::int32_t>(m.rawPage().size()))
                continue;
            const bool expected = std::find(highlighted.begin(), highlighted.end(), beat) != highlighted.end();
            EXPECT_EQ(highlightAtBeat(c, m, beat, k.colour) > 0, expected) << "beat at " << beat;
            EXPECT_EQ(highlightAtBeat(c, m, beat, k.other), 0) << "beat at " << beat;
        }
    }
}

TEST(PngReportTrace, CurrentMarkFlagIsFilled)
{
    SynthOptions o = regular();
    // Between beats (the first R peak is near sample 0, then every 160 samples).
    o.marks = {{2000, {}}, {4000, {}}};
    auto f = openSynth(o);
    DisplayModel& m = *f->model;
    m.nextMark();  // the first mark becomes current, on the first page
    m.paintPass();
    ASSERT_EQ(m.currentMark(), 1);
    const int s = 8;
    const PngCanvas c = draw(m, s);
    const double meanRaw = static_cast<double>(m.pageMeanRaw());
    const double unitsPerPixel = 10000.0 / m.settings().gainMmPerMv / s;
    const int spr = m.geometry().samplesPerRow;
    for (const auto& [sample, filled] : {std::pair{2000, true}, {4000, false}}) {
        const int x = mmToPixels(11, s) + sample % spr;
        const int y = mmToPixels(baselineMm(sample / spr), s) +
                      static_cast<int>((m.rawPage()[sample] - meanRaw) / unitsPerPixel);
        // Inside the flag, off the millimetre dots.
        EXPECT_EQ(c.pixelAt(x + 11, y + 58) == kBlack, filled) << sample;
        EXPECT_EQ(c.pixelAt(x + 1, y + 40), kBlack) << "pole at " << sample;
    }
}

// ---- The enlarged beats and the RR chart -------------------------------------------------------

TEST(PngReportRrChart, RegularRhythmAt75BpmSits20mmFromTheCorner)
{
    for (const int rate : {100, 200, 400}) {
        SCOPED_TRACE(rate);
        auto f = openSynth(regular(rate));
        const int s = 8;
        const PngCanvas c = draw(*f->model, s);
        // The chart's corner is 54 mm left of and 16 mm above the area's lower-right corner.
        EXPECT_EQ(at(c, s, 228 + 20, 94 + 20), kBlue);
        EXPECT_EQ(at(c, s, 228 + 20, 94), kBlue);  // the axes
        EXPECT_EQ(at(c, s, 278, 94 + 20), kBlue);
        EXPECT_NE(at(c, s, 228 + 17, 94 + 17), kBlue);
        EXPECT_NE(at(c, s, 228 + 23, 94 + 23), kBlue);
    }
}

TEST(PngReportBeatView, AllClusterAndSingleBeatViews)
{
    SynthOptions o = regular();
    o.ventricularEvery = 4;
    auto f = openSynth(o);
    DisplayModel& m = *f->model;
    const int s = 8;
    // Cluster view: grey beats under a black average around the beat line, and the line itself.
    PngCanvas c = draw(m, s);
    EXPECT_GT(countIn(c, s, 216, 281, 79, 182, qRgb(128, 128, 128)) + countIn(c, s, 216, 281, 79, 182, kBlack), 200);
    EXPECT_EQ(at(c, s, 238.45 - 0.4, 130), kBlack);
    // ALL: one cluster of every beat; the beats of the page are all highlighted.
    ASSERT_TRUE(m.clickSelector(Point{kPanelLeft + 5 * kPixelsPerMm, 5 * kPixelsPerMm}));
    m.paintPass();
    c = draw(m, s);
    EXPECT_TRUE(m.selection().allSelected);
    ASSERT_EQ(m.analysis().clusters.size(), 1u);
    EXPECT_EQ(m.analysis().clusters[0].size(), m.beats().size());
    // Single-beat view: no beat line.
    m.clickTrace(Point{400, 300});
    m.paintPass();
    c = draw(m, s);
    EXPECT_NE(at(c, s, 238.45 - 0.4, 170), kBlack);
    EXPECT_GT(countIn(c, s, 216, 281, 79, 182, kBlack), 100);
}

// ---- The texts ---------------------------------------------------------------------------------

TEST(PngReportTexts, AdviceBarsInTheAdviceColourWithReadableText)
{
    SynthOptions premature = regular();
    premature.atrialBeats = {10};
    SynthOptions frequentVentricular = regular();
    frequentVentricular.ventricularEvery = 4;
    SynthOptions noisy = regular();
    noisy.noiseUv = 400;
    struct Case {
        const char* adviceKey;
        SynthOptions options;
        bool paint;
        QRgb bar;
        QRgb text;
        QRgb warning;
    } const cases[] = {
        {"UserMes1", regular(), false, kBlack, kWhite, kWhite},  // no paint pass yet (batch run)
        {"UserMes2", regular(), true, kGreen, qRgb(255, 0, 255), kBlack},
        {"UserMes3", premature, true, qRgb(255, 255, 0), kBlue, kBlack},
        {"UserMes4", frequentVentricular, true, kRed, qRgb(0, 255, 255), kBlack},
        {"UserMes5", noisy, true, kBlack, kWhite, kWhite},
    };
    const int s = 8;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.adviceKey);
        auto f = openSynth(k.options, {}, k.paint);
        ASSERT_EQ(f->model->paint().verdict.adviceKey, k.adviceKey);
        const PngCanvas c = draw(*f->model, s);
        // The first bar ends 40 mm right of the area (8 characters of the key), the second at 272.5.
        EXPECT_EQ(at(c, s, 252, 31.5), k.bar);
        EXPECT_EQ(at(c, s, 272, 27.5), k.bar);
        EXPECT_NE(at(c, s, 258, 31.5), k.bar);
        EXPECT_GT(countIn(c, s, 218.4, 255, 29.2, 32, k.text), 20) << "advice text";
        EXPECT_GT(countIn(c, s, 218.4, 272.5, 25.2, 28, k.warning), 20) << "warning text";
    }
}

TEST(PngReportTexts, LongRemarkGoesOnTwoLines)
{
    struct Case {
        std::string remark;
        bool twoLines;
    } const cases[] = {
        {"", false},
        {std::string(30, 'a'), false},  // 30 bytes
        {std::string(31, 'a'), true},
        {"\xE6\x82\xA3\xE8\x80\x85\xE6\x84\x9F\xE5\x88\xB0\xE8\x83\xB8\xE9\x97\xB7", false},  // 6 characters, 12 bytes
        {[] {
             std::string r;
             for (int i = 0; i < 24; ++i)
                 r += "\xE5\xBF\x83";  // 24 characters, 48 bytes in code page 936
             return r;
         }(),
         true},
    };
    const int s = 8;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.remark);
        SynthOptions o = regular();
        o.remark = k.remark;
        auto f = openSynth(o);
        ASSERT_EQ(f->record.remark, k.remark);
        const PngCanvas c = draw(*f->model, s);
        // The second line stands 60 mm below the text block's top (78 mm).
        const int ink = notWhiteIn(c, mmToPixels(218, s), mmToPixels(270, s), mmToPixels(17.5, s), mmToPixels(20.5, s));
        EXPECT_EQ(ink > 0, k.twoLines) << ink;
    }
}

TEST(PngReportTexts, FilterStatusLineIsStoredBackIntoTheModel)
{
    for (const bool pli : {false, true}) {
        auto f = openSynth(regular(), Setting{1, false, pli});
        draw(*f->model);
        EXPECT_EQ(f->model->settings().pliStatusText,
                  f->model->text("PLIRemove") + ":" + f->model->text(pli ? "enable" : "disable"));
    }
}

// ---- Failures ----------------------------------------------------------------------------------

TEST(PngReportFailure, NoRecordOrScaleOutOfRangeWritesNothing)
{
    auto f = openSynth(regular());
    DisplayModel empty(unattendedLayout(), [](std::string_view) { return std::string(); });
    struct Case {
        DisplayModel* model;
        int scale;
        const char* says;
    } const cases[] = {
        {&empty, 8, "no recording is open"},
        {f->model.get(), 0, "scale 0"},
        {f->model.get(), -3, "scale -3"},
        {f->model.get(), kMaxPngReportScale + 1, "scale 48"},
        {f->model.get(), 1000000, "scale 1000000"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.says);
        const fs::path out = f->dir / "out.png";
        PngReportOptions options;
        options.scale = k.scale;
        std::string error;
        EXPECT_FALSE(RenderPngReport(*k.model, out, options, &error));
        EXPECT_NE(error.find(k.says), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(PngReportFailure, FailedSaveLeavesTheEarlierFile)
{
    auto f = openSynth(regular());
    const fs::path out = f->dir / "report.png";
    test::writeFileBytes(out, {'o', 'l', 'd'});
    PngReportOptions options;
    std::string error;

    // The image cannot be written in full: files are limited to 4 KiB.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = RenderPngReport(*f->model, out, options, &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find(out.string()), std::string::npos) << error;
    EXPECT_EQ(test::readFileBytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

    // A folder that does not exist.
    error.clear();
    EXPECT_FALSE(RenderPngReport(*f->model, f->dir / "missing" / "report.png", options, &error));
    EXPECT_FALSE(error.empty());

    // And the same report saves where it can.
    EXPECT_TRUE(RenderPngReport(*f->model, out, options, &error)) << error;
    EXPECT_EQ(QImage(QString::fromStdString(out.string())).size(), QSize(2336, 1624));
}

// ---- Every rate, speed and filter, and pages at the edges ---------------------------------------

// The rightmost trace pixel of row 0, clear of the calibration pulse and its captions.
int rowEnd(const PngCanvas& c, int s)
{
    const double b = baselineMm(0);
    for (int x = mmToPixels(214, s); x > mmToPixels(11, s); --x)
        for (int y = mmToPixels(b - 15, s); y <= mmToPixels(b + 7, s); ++y)
            if (c.pixelAt(x, y) == kBlack || c.pixelAt(x, y) == kBlue)
                return x;
    return 0;
}

TEST(PngReportRobustness, EveryRateSpeedInvertAndFilterDrawsFullRows)
{
    const int s = 4;
    for (const int rate : {100, 200, 400}) {
        SynthOptions o = regular(rate);
        o.seconds = 70;  // four rows of 16 s at 12.5 mm/s
        o.humUv = 100;
        o.ventricularEvery = 6;
        for (const int speedRow : {0, 1, 2})
            for (const bool invert : {false, true})
                for (const bool pli : {false, true}) {
                    SCOPED_TRACE(testing::Message() << rate << " sps, speed row " << speedRow << ", invert " << invert
                                                    << ", filter " << pli);
                    auto f = openSynth(o, Setting{speedRow, invert, pli});
                    const PngCanvas c = draw(*f->model, s);
                    // 16, 8 or 4 s of signal span the same 200 mm.
                    EXPECT_NEAR(rowEnd(c, s), mmToPixels(211, s), 2);
                }
    }
}

TEST(PngReportRobustness, PagesAtTheEdges)
{
    const int s = 8;
    // Fewer than 5 beats: the trace alone, black, and an empty beat view.
    {
        SynthOptions o = regular();
        o.seconds = 3;
        auto f = openSynth(o);
        ASSERT_LT(f->model->analysis().beatCount, 5);
        const PngCanvas c = draw(*f->model, s);
        EXPECT_GT(countIn(c, s, 11, 50, 140, 175, kBlack), 0);
        EXPECT_EQ(countIn(c, s, 11, 214, 16, 182, kBlue), 0);
    }
    // The last, partial page (13 s), and a click beyond its end: the last beat.
    {
        SynthOptions o = regular();
        o.seconds = 45;
        auto f = openSynth(o);
        DisplayModel& m = *f->model;
        m.nextPage();
        m.clickTrace(Point{799, 300});
        m.paintPass();
        ASSERT_EQ(m.selection().selectedBeat, m.beats().back());
        const PngCanvas c = draw(m, s);
        EXPECT_GT(countIn(c, s, 11, 214, 100, 140, kGreen), 0);  // in row 1
        EXPECT_EQ(countIn(c, s, 11, 180, 60, 95, kBlack), 0);     // no row 2
    }
    // A page beyond the data: nothing to draw in the rows.
    {
        auto f = openSynth(regular());
        DisplayModel& m = *f->model;
        m.readPage(1000);
        m.paintPass();
        ASSERT_TRUE(m.rawPage().empty());
        const PngCanvas c = draw(m, s);
        EXPECT_EQ(countIn(c, s, 11, 180, 140, 175, kBlack), 0);
    }
    // A click on the first beat, whose window starts before the page.
    {
        SynthOptions o = regular();
        o.seconds = 45;
        o.heartRate = 40;
        auto f = openSynth(o);
        DisplayModel& m = *f->model;
        m.nextPage();
        m.clickTrace(Point{1, 100});
        m.paintPass();
        ASSERT_TRUE(m.selection().singleBeatMode);
        const PngCanvas c = draw(m, s);
        EXPECT_GT(countIn(c, s, 216, 281, 79, 182, kBlack), 0);
    }
}

// ---- Real recordings ---------------------------------------------------------------------------

TEST(PngReportLook, RealRecordingInBothLanguages)
{
    const test::TempDir work;
    const fs::path copy = test::copySharedRecording(work, "mitdb100_200.ECG");
    if (copy.empty())
        MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS();
    // Pictures for looking at go to the test's own folder.
    const fs::path look = work / "png-look";
    fs::create_directories(look);
    for (const int language : {1, 0})
        for (const int scale : {8, 4})
            for (const bool pli : {false, true})
                for (const bool invert : {false, true}) {
                    auto f = std::make_unique<Opened>();
                    show(*f, copy, Setting{1, invert, pli}, true, language);
                    PngReportOptions options;
                    options.scale = scale;
                    const std::string name = (look / (std::string("mitdb100_") + (language == 1 ? "en" : "cn") +
                                                      "_s" + std::to_string(scale) + (pli ? "_pli" : "") +
                                                      (invert ? "_inv" : "") + ".png")).string();
                    std::string error;
                    ASSERT_TRUE(RenderPngReport(*f->model, name, options, &error)) << error;
                    EXPECT_EQ(QImage(QString::fromStdString(name)).size(), pngReportSize(scale));
                }
}

}  // namespace
}  // namespace mirvale
