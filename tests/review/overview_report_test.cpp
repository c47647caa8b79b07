// The overview window and the summary report without the main window: the window shows the
// review it is given (events sortable, summary, hover, a click's page, zoom down to one page),
// the event strips are the samples the window pages, and the PDF's pages checked by their
// rendered pixels.

#include "report/summary_report.h"
#include "review/page_scan.h"
#include "review/record_review.h"
#include "review/review_texts.h"
#include "review/ui/overview_window.h"
#include "review/ui/trend_view.h"
#include "synth.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <QHeaderView>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <utility>

#include <sys/resource.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Texts are their keys: what the window shows can be told apart by them.
std::string keyText(std::string_view key)
{
    return "<" + std::string(key) + ">";
}

// The colours of the levels, as the records tree has them.
QColor levelColour(int level)
{
    static const std::map<int, QColor> colours = {{1, QColor(0, 0, 0)}, {2, QColor(0, 255, 0)},
                                                  {3, QColor(255, 255, 0)}, {4, QColor(255, 0, 0)}};
    const auto found = colours.find(level);
    return found == colours.end() ? QColor(Qt::white) : found->second;
}

// 8 minutes at 60 bpm with two pauses (each an event of its own page) and a mark.
SynthOptions withPauses()
{
    SynthOptions o;
    o.sampleRate = 200;
    o.seconds = 480;
    o.heartRate = 60;
    o.noiseUv = 8;
    o.pauses = {{100, 3.0}, {300, 3.5}};
    o.marks = {{30 * 200, 93030}};
    o.userName = "Ann Lee";
    o.patientId = "B123456";
    o.remark = "after the stairs";
    return o;
}

fs::path writeRecording(const test::TempDir& dir, const std::string& name, const SynthOptions& o)
{
    const fs::path file = dir / name;
    test::writeFileBytes(file, synthesise(o).fileBytes);
    return file;
}

std::shared_ptr<const RecordReview> review(const fs::path& file, const ScanOptions& options = {})
{
    ReviewOutcome outcome = reviewRecord(file, options);
    EXPECT_EQ(outcome.status, ScanStatus::Ok) << outcome.message;
    return std::make_shared<const RecordReview>(std::move(outcome.review));
}

// ---- the strips' samples ---------------------------------------------------------------------

TEST(FilteredWindows, AreTheSamplesThePagesAreAnalysedFrom)
{
    test::TempDir dir;
    SynthOptions o = withPauses();
    o.humUv = 40;
    const fs::path file = writeRecording(dir, "hum.ECG", o);
    for (const ScanOptions options : {ScanOptions{1, 4, 0}, ScanOptions{0, 3, 50}}) {
        // The stream as the page scan hands it on, page after page.
        std::vector<std::int32_t> stream;
        ScanHooks hooks;
        hooks.filtered = [&](std::int64_t first, std::span<const std::int32_t> samples) {
            EXPECT_EQ(first, static_cast<std::int64_t>(stream.size()));
            stream.insert(stream.end(), samples.begin(), samples.end());
        };
        ASSERT_EQ(scanRecord(file, options, [](const PageReport&) {}, hooks).status, ScanStatus::Ok);
        const auto total = static_cast<std::int64_t>(stream.size());
        // Inside, across a page edge, cut at either end, empty, and wholly past the end.
        const std::vector<SampleWindow> windows = {
            {1000, 2000}, {6400 - 300, 600}, {-500, 1000}, {total - 700, 2000}, {50, 0}, {total + 10, 100}};
        const WindowSamples read = readFilteredWindows(file, options, windows);
        ASSERT_EQ(read.status, ScanStatus::Ok) << read.message;
        EXPECT_EQ(read.sampleRate, 200);
        ASSERT_EQ(read.samples.size(), windows.size());
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const std::int64_t from = std::clamp<std::int64_t>(windows[i].first, 0, total);
            const std::int64_t to = std::clamp<std::int64_t>(windows[i].first + windows[i].count, from, total);
            EXPECT_EQ(read.first[i], from) << i;
            EXPECT_EQ(read.samples[i], std::vector<std::int32_t>(stream.begin() + from, stream.begin() + to))
                << "window " << i << " mains " << options.mainsHz;
        }
    }
    const WindowSamples missing = readFilteredWindows(dir / "absent.ECG", {}, std::vector<SampleWindow>{{0, 10}});
    EXPECT_EQ(missing.status, ScanStatus::CannotOpen);
    EXPECT_NE(missing.message.find("absent.ECG"), std::string::npos);
}

// The overview's review yields to the window: its worker and the page reader it starts run at
// a lower priority.
TEST(ReviewJob, RunsBelowTheProgramsPriority)
{
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "pauses.ECG", withPauses());
    const int own = ::getpriority(PRIO_PROCESS, 0);
    std::promise<int> seen;
    std::promise<ScanStatus> ended;
    {
        ReviewJob job(
            file, {},
            [&, first = true](std::int64_t, std::int64_t) mutable {
                if (std::exchange(first, false))
                    seen.set_value(::getpriority(PRIO_PROCESS, 0));
            },
            [&](ReviewOutcome outcome) { ended.set_value(outcome.status); });
        EXPECT_EQ(ended.get_future().get(), ScanStatus::Ok);
    }
    EXPECT_EQ(seen.get_future().get(), std::min(own + kReviewJobNice, 19));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own);  // the caller's own stays
}

// ---- the texts -------------------------------------------------------------------------------

TEST(ReviewTexts, EventsWorstFirstThenLongestThenEarliestAndMarksLast)
{
    const auto event = [](EventKind kind, int level, double seconds, std::int64_t first) {
        ReviewEvent e;
        e.kind = kind;
        e.level = level;
        e.durationSeconds = seconds;
        e.firstSample = first;
        return e;
    };
    const std::vector<ReviewEvent> events = {
        event(EventKind::Mark, 0, 0, 10),        event(EventKind::Rhythm, 3, 64, 100),
        event(EventKind::Rhythm, 4, 32, 200),    event(EventKind::Rhythm, 3, 64, 50),
        event(EventKind::Mark, 0, 0, 5),         event(EventKind::Rhythm, 3, 96, 300),
    };
    std::vector<std::int64_t> order;
    for (const ReviewEvent* e : eventsWorstFirst(events, 20))
        order.push_back(e->firstSample);
    EXPECT_EQ(order, (std::vector<std::int64_t>{200, 300, 50, 100, 10, 5}));
    EXPECT_EQ(eventsWorstFirst(events, 2).size(), 2u);
    EXPECT_EQ(durationText(3723.4), "1:02:03");
    EXPECT_EQ(durationText(59.6), "0:01:00");
}

// ---- the window --------------------------------------------------------------------------------

struct Overview {
    test::TempDir dir;
    std::shared_ptr<const RecordReview> shown;
    OverviewWindow window{keyText, levelColour};

    Overview()
    {
        test::testApplication();
        shown = review(writeRecording(dir, "pauses.ECG", withPauses()));
        window.resize(1000, 600);
        window.show();
        window.showReview(shown);
    }
    TrendView& trend() const { return *window.trend(); }
    std::vector<QString> column(int c) const
    {
        std::vector<QString> texts;
        for (int i = 0; i < window.events()->topLevelItemCount(); ++i)
            texts.push_back(window.events()->topLevelItem(i)->text(c));
        return texts;
    }
};

TEST(OverviewWindow, ListsEveryEventSortableByTimeDurationAndLevel)
{
    Overview o;
    const RecordReview& r = *o.shown;
    ASSERT_EQ(r.events.size(), 3u);  // the mark and the two pauses
    QTreeWidget* events = o.window.events();
    ASSERT_EQ(events->topLevelItemCount(), 3);
    EXPECT_FALSE(o.window.progress()->isVisible());
    EXPECT_TRUE(o.window.pdfButton()->isEnabled());

    // By time, as they start.
    std::vector<QString> times;
    for (const ReviewEvent& e : r.events)
        times.push_back(QString::fromStdString(dateTimeText(e.start)));
    EXPECT_EQ(o.column(OverviewWindow::TimeColumn), times);
    EXPECT_EQ(o.column(OverviewWindow::VerdictColumn)[0], "<ovMark> 1");
    EXPECT_EQ(o.column(OverviewWindow::VerdictColumn)[1], QString::fromStdString(keyText(r.events[1].rhythmKey)));

    // By level and by duration, both ways: the mark (no level, no duration) at one end.
    for (const int c : {OverviewWindow::LevelColumn, OverviewWindow::DurationColumn}) {
        events->sortByColumn(c, Qt::DescendingOrder);
        EXPECT_EQ(o.column(OverviewWindow::VerdictColumn).back(), "<ovMark> 1") << c;
        events->sortByColumn(c, Qt::AscendingOrder);
        EXPECT_EQ(o.column(OverviewWindow::VerdictColumn).front(), "<ovMark> 1") << c;
    }
    // Sorted by number, not text: as text "9:00:00" would come after "10:00:00".
    auto longer = std::make_shared<RecordReview>(r);
    longer->events[2].durationSeconds = 36000;  // "10:00:00"
    longer->events[1].durationSeconds = 32400;  // "9:00:00"
    o.window.showReview(longer);
    events->sortByColumn(OverviewWindow::DurationColumn, Qt::DescendingOrder);
    EXPECT_EQ(o.column(OverviewWindow::DurationColumn)[0], "10:00:00");
    EXPECT_EQ(o.column(OverviewWindow::DurationColumn)[1], "9:00:00");

    // Each row's page is chosen by a click on it.
    QSignalSpy chosen(&o.window, &OverviewWindow::pageChosen);
    events->sortByColumn(OverviewWindow::TimeColumn, Qt::AscendingOrder);
    const QRect row = events->visualItemRect(events->topLevelItem(2));
    QTest::mouseClick(events->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toLongLong(), r.events[2].firstPage);
}

TEST(OverviewWindow, ShowsTheSummaryAndTheRhythmClasses)
{
    Overview o;
    std::map<QString, QString> rows;
    for (int i = 0; i < o.window.summary()->topLevelItemCount(); ++i)
        rows[o.window.summary()->topLevelItem(i)->text(0)] = o.window.summary()->topLevelItem(i)->text(1);
    const RecordSummary& s = o.shown->summary;
    EXPECT_EQ(rows["<ovBeats>"], QString::number(s.beats));
    EXPECT_EQ(rows["<ovRecorded>"], "0:08:00");
    EXPECT_EQ(rows["<ovMarks>"], "1");
    ASSERT_TRUE(s.hrv.has_value());  // 8 minutes of steady beats
    EXPECT_EQ(rows["<ovNNIntervals>"], QString::number(s.hrv->intervals));
    EXPECT_TRUE(rows.contains("<ovClasses>"));
    EXPECT_TRUE(rows.contains("<RhythmAnalysis3>"));  // the pauses' class
}

TEST(OverviewWindow, HoverTellsTimeRateAndVerdictAndAClickChoosesThePageUnderIt)
{
    Overview o;
    const RecordReview& r = *o.shown;
    const TrendGeometry g = o.trend().geometry();
    QSignalSpy clicked(&o.trend(), &TrendView::pageClicked);
    for (const PageReport* page : {&r.pages.front(), &r.pages[3], &r.pages.back()}) {
        const double x = g.xOf(static_cast<double>(page->firstSample + page->sampleCount / 2));
        const QString hover = o.trend().hoverText(x);
        EXPECT_TRUE(hover.contains(QString::fromStdString(keyText(page->rhythmKey)))) << hover.toStdString();
        EXPECT_TRUE(hover.contains("<ovBpm>")) << hover.toStdString();
        QTest::mouseClick(&o.trend(), Qt::LeftButton, {}, QPoint(static_cast<int>(x), static_cast<int>(g.plot.center().y())));
        ASSERT_FALSE(clicked.isEmpty());
        EXPECT_EQ(clicked.takeLast()[0].toLongLong(), page->page);
    }
    // The clock time of the page: the recording starts at 09:30:00, page 4 at 09:31:36.
    const double x4 = g.xOf(static_cast<double>(r.pages[3].firstSample + 10));
    EXPECT_TRUE(o.trend().hoverText(x4).startsWith("09:31:36")) << o.trend().hoverText(x4).toStdString();
    EXPECT_TRUE(o.trend().hoverText(g.plot.left() - 5).isEmpty());
}

TEST(OverviewWindow, ZoomsDownToOnePageAndScrollsAndShadesTheMainWindowsPage)
{
    Overview o;
    const RecordReview& r = *o.shown;
    TrendView& t = o.trend();
    EXPECT_EQ(t.span().first, 0);
    EXPECT_EQ(t.span().end, r.recording.samples);
    for (int i = 0; i < 20; ++i)
        t.zoomIn();
    EXPECT_EQ(t.span().end - t.span().first, r.recording.pageSamples);  // never less than a page
    // Scrolled to the end and back by the bar below the trend.
    auto* bar = o.window.findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr);
    bar->setValue(bar->maximum());
    EXPECT_EQ(t.span().end, r.recording.samples);
    bar->setValue(0);
    EXPECT_EQ(t.span().first, 0);
    t.showAll();
    EXPECT_EQ(t.span().end, r.recording.samples);

    o.window.showCurrentSpan(r.pages[5].firstSample, r.pages[5].sampleCount);
    EXPECT_EQ(t.currentSpan().first, r.pages[5].firstSample);
    // The shade is drawn there: orange over the plot at the page's middle, none elsewhere.
    const QImage image = t.grab().toImage();
    const TrendGeometry g = t.geometry();
    const auto orange = [&](double sample) {
        const QColor c = image.pixelColor(static_cast<int>(g.xOf(sample)), static_cast<int>(g.plot.top() + 5));
        return c.red() > 200 && c.green() < 240 && c.blue() < 200;
    };
    EXPECT_TRUE(orange(static_cast<double>(r.pages[5].firstSample + r.pages[5].sampleCount / 2)));
    EXPECT_FALSE(orange(static_cast<double>(r.pages[9].firstSample + r.pages[9].sampleCount / 2)));
}

TEST(OverviewWindow, ProgressUntilTheReviewAndAMessageInstead)
{
    test::testApplication();
    OverviewWindow window(keyText, levelColour);
    window.show();
    window.started();
    EXPECT_TRUE(window.progress()->isVisible());
    window.showProgress(30, 120);
    EXPECT_EQ(window.progress()->value(), 30);
    EXPECT_EQ(window.progress()->maximum(), 120);
    EXPECT_FALSE(window.pdfButton()->isEnabled());
    window.showMessage("cannot open 'x.ECG'");
    EXPECT_FALSE(window.progress()->isVisible());
    EXPECT_EQ(window.events()->topLevelItemCount(), 0);
    EXPECT_EQ(window.review(), nullptr);
}

// ---- the PDF -----------------------------------------------------------------------------------

int run(const std::string& command)
{
    return std::system(command.c_str());
}

// Every page of the PDF as an image at 100 dpi.
std::vector<QImage> rasterise(const fs::path& pdf)
{
    const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-page");
    EXPECT_EQ(run("pdftoppm -r 100 -png " + test::shellQuoted(pdf.string()) + " " + test::shellQuoted(prefix.string())), 0);
    std::vector<QImage> pages;
    for (int n = 1;; ++n) {
        QImage page;
        for (const char* digits : {"%d", "%02d"}) {
            const QString name = QString::fromStdString(prefix.string()) + "-" + QString::asprintf(digits, n) + ".png";
            if (page.load(name))
                break;
        }
        if (page.isNull())
            break;
        pages.push_back(page.convertToFormat(QImage::Format_RGB32));
    }
    return pages;
}

constexpr double kPxPerMm = 100 / 25.4;

bool dark(QRgb c)
{
    return qRed(c) < 90 && qGreen(c) < 90 && qBlue(c) < 90;
}

bool gridRed(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 150 && qBlue(c) < 150;
}

int count(const QImage& image, QRect area, bool (*test)(QRgb))
{
    int n = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixel(x, y));
    return n;
}

// The strip slots of a sheet: 3 below one another, each a caption and 50 mm of chart paper.
QRect stripPaper(int slot)
{
    const double top = 10 + slot * 66 + 6;
    return QRect(static_cast<int>(13 * kPxPerMm), static_cast<int>((top + 1) * kPxPerMm), static_cast<int>(260 * kPxPerMm),
                 static_cast<int>(48 * kPxPerMm));
}

SummaryReportStyle style()
{
    return {keyText, levelColour};
}

TEST(SummaryReport, FirstSheetThenThreeStripsASheetWorstFirst)
{
    test::testApplication();
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "pauses.ECG", withPauses());
    const auto r = review(file);
    const fs::path pdf = dir / "summary.pdf";
    std::string error;
    ASSERT_TRUE(writeSummaryPdf(*r, file, pdf, style(), &error)) << error;
    // The first sheet's texts: the recording, the patient and the summary.
    const fs::path text = dir / "summary.txt";
    ASSERT_EQ(run("pdftotext -f 1 -l 1 " + test::shellQuoted(pdf.string()) + " " + test::shellQuoted(text.string())), 0);
    const std::string words = test::readTextFile(text);
    for (const std::string& expected : {std::string("pauses.ECG"), std::string("Ann Lee"), std::string("B123456"),
                                        std::string("after the stairs"), keyText("ovSummary"), keyText("ovClasses"),
                                        std::to_string(r->summary.beats), dateTimeText(r->recording.start)})
        EXPECT_NE(words.find(expected), std::string::npos) << expected << " in\n" << words;
    const std::vector<QImage> pages = rasterise(pdf);
    ASSERT_EQ(pages.size(), 2u);  // three events: one sheet of strips
    const QImage& first = pages[0];
    EXPECT_EQ(first.width(), 1170);  // A4 across, at 100 dpi
    EXPECT_EQ(first.height(), 827);

    // The band below the trend, left to right: the levels of the pages in their order.
    int bandRow = -1;
    for (int y = first.height() - 1; y > first.height() / 2 && bandRow < 0; --y)
        if (count(first, QRect(0, y, first.width(), 1), [](QRgb c) { return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60; }) > 500)
            bandRow = y;
    ASSERT_GE(bandRow, 0) << "no band of normal pages";
    std::vector<int> seen;
    for (int x = 0; x < first.width(); ++x) {
        const QColor c = first.pixelColor(x, bandRow);
        int level = 0;
        for (int l = 2; l <= 4; ++l)
            if (std::abs(c.red() - levelColour(l).red()) < 40 && std::abs(c.green() - levelColour(l).green()) < 40 &&
                std::abs(c.blue() - levelColour(l).blue()) < 40)
                level = l;
        if (level && (seen.empty() || seen.back() != level))
            seen.push_back(level);
    }
    std::vector<int> expected;
    for (const PageReport& p : r->pages)
        if (expected.empty() || expected.back() != p.rhythmLevel)
            expected.push_back(p.rhythmLevel);
    EXPECT_EQ(seen, expected);

    // The strips: chart paper in the three slots, each with a trace and the 10 mm pulse; the
    // pauses (level 3) come before the mark.
    const QImage& strips = pages[1];
    for (int slot = 0; slot < 3; ++slot) {
        const QRect paper = stripPaper(slot);
        EXPECT_GT(count(strips, paper, gridRed), 2000) << "slot " << slot;
        EXPECT_GT(count(strips, paper.adjusted(static_cast<int>(14 * kPxPerMm), 0, 0, 0), dark), 300) << "slot " << slot;
        // The calibration pulse: a dark vertical line 10 mm high at the left of the paper.
        int longest = 0;
        for (int x = paper.left(); x < paper.left() + static_cast<int>(12 * kPxPerMm); ++x) {
            int run = 0;
            for (int y = paper.top(); y <= paper.bottom(); ++y) {
                run = dark(strips.pixel(x, y)) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        EXPECT_NEAR(longest, 10 * kPxPerMm, 3) << "slot " << slot;
    }
}

// At 60 bpm the R waves stand 25 mm apart: the paper runs at 25 mm/s.
TEST(SummaryReport, StripsRunAt25MmPerSecond)
{
    test::testApplication();
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "pauses.ECG", withPauses());
    const auto r = review(file);
    const fs::path pdf = dir / "summary.pdf";
    ASSERT_TRUE(writeSummaryPdf(*r, file, pdf, style()));
    const QImage strip = rasterise(pdf).at(1);
    const QRect paper = stripPaper(0);
    // The R waves: columns with a long unbroken dark run (the paper's dots stand alone).
    std::vector<int> peaks;
    int lastColumn = -100;
    for (int x = paper.left() + static_cast<int>(14 * kPxPerMm); x <= paper.right(); ++x) {
        int run = 0;
        int longest = 0;
        for (int y = paper.top(); y <= paper.bottom(); ++y) {
            run = dark(strip.pixel(x, y)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 12) {
            if (x - lastColumn > 10)
                peaks.push_back(x);
            lastColumn = x;
        }
    }
    ASSERT_GE(peaks.size(), 4u);
    int regular = 0;
    for (std::size_t i = 1; i < peaks.size(); ++i)
        regular += std::abs((peaks[i] - peaks[i - 1]) - 25 * kPxPerMm) < 4;
    EXPECT_GE(regular, 3) << "R waves " << peaks.size();
}

TEST(SummaryReport, AtMostTwentyStripsAndNothingHalfWritten)
{
    test::testApplication();
    test::TempDir dir;
    const fs::path file = writeRecording(dir, "pauses.ECG", withPauses());
    auto many = std::make_shared<RecordReview>(*review(file));
    const ReviewEvent pause = many->events[1];
    for (int i = 0; i < 30; ++i)
        many->events.push_back(pause);
    const fs::path pdf = dir / "many.pdf";
    ASSERT_TRUE(writeSummaryPdf(*many, file, pdf, style()));
    EXPECT_EQ(rasterise(pdf).size(), 1u + 7u);  // 20 strips, three to a sheet

    // A folder that is not there: the error names the file, and nothing is left behind.
    std::string error;
    const fs::path nowhere = dir / "absent" / "summary.pdf";
    EXPECT_FALSE(writeSummaryPdf(*many, file, nowhere, style(), &error));
    EXPECT_NE(error.find(nowhere.string()), std::string::npos) << error;
    // The recording gone: said so, and the earlier report stays as it was.
    const auto before = test::readFileBytes(pdf);
    fs::remove(file);
    EXPECT_FALSE(writeSummaryPdf(*many, file, pdf, style(), &error));
    EXPECT_NE(error.find("pauses.ECG"), std::string::npos) << error;
    EXPECT_EQ(test::readFileBytes(pdf), before);
    for (const fs::path& f : test::filesBelow(dir.path()))
        EXPECT_EQ(f.extension() == ".pdf" || f.extension() == ".png", true) << f;
}

}  // namespace
}  // namespace mirvale
