// The record overview driven from the main window, offscreen: filled as soon as a recording is
// open with its progress, opened by the button and the shortcut, a click on an event or in the
// trend moves the main window to that page, another speed starts a new review and the old one
// is dropped, and the summary report is written from it.

#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "app/mirvale_dlg.h"
#include "app/overview_launcher.h"
#include "review/ui/overview_window.h"
#include "review/ui/trend_view.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "synth.h"

#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

using test::TempDir;

ProgramHome homeIn(const TempDir& dir)
{
    const std::string home = dir.path().string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

// Runs the event loop until `done` holds: the review's end arrives as an event.
template <class Done>
void waitFor(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Window {
    TempDir dir;
    CMirvaleApp app;
    CMirvaleDlg dlg;

    explicit Window(int language = kLanguageEnglish)
        : app((test::testApplication(), homeIn(dir)), language, {}),
          dlg(app, {}, 1920, 1040, 1080, QStringLiteral("1.0.0.0"))
    {
    }
    OverviewLauncher& overview() { return dlg.overview(); }
    OverviewWindow& window() { return *dlg.overview().window(); }
    std::filesystem::path recording(const SynthOptions& options, const std::string& name = "rec.ECG") const
    {
        const auto file = dir / name;
        test::writeFileBytes(file, synthesise(options).fileBytes);
        return file;
    }
    void waitForReview() { waitFor([this] { return overview().reviewsRunning() == 0 && window().review(); }); }
};

// 20 minutes at 60 bpm, two pauses and a mark: the events of the recording.
SynthOptions withPauses()
{
    SynthOptions o;
    o.sampleRate = 200;
    o.seconds = 1200;
    o.heartRate = 60;
    o.noiseUv = 8;
    o.pauses = {{100, 3.0}, {900, 3.5}};
    o.marks = {{30 * 200, 93030}};
    return o;
}

TEST(Overview, IsFilledAsSoonAsARecordingIsOpenWithItsProgress)
{
    Window w;
    QSignalSpy shown(&w.overview(), &OverviewLauncher::reviewShown);
    std::vector<int> progress;
    QObject::connect(w.window().progress(), &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(withPauses())));
    // The window did not wait: the review runs on.
    EXPECT_EQ(w.window().review(), nullptr);
    EXPECT_EQ(w.overview().reviewsStarted(), 1u);
    w.waitForReview();
    EXPECT_EQ(shown.size(), 1);

    // Progress came across before the end, and the bar went when the review was shown.
    const int pages = static_cast<int>(w.window().review()->recording.pages);
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](int v) { return v > 0 && v < pages; }));
    EXPECT_FALSE(w.window().progress()->isVisible());
    const RecordReview& r = *w.window().review();
    EXPECT_EQ(r.options.speedRow, w.dlg.model().settings().speedIndex);
    EXPECT_EQ(r.options.rowsPerPage, w.dlg.model().layout().rowsPerPage);
    EXPECT_EQ(w.window().events()->topLevelItemCount(), static_cast<int>(r.events.size()));
    EXPECT_EQ(r.events.size(), 3u);

    // Shown where the window is: its first page.
    EXPECT_EQ(w.window().trend()->currentSpan().first, 0);
    EXPECT_EQ(w.window().trend()->currentSpan().end, r.pages.front().sampleCount);
    EXPECT_EQ(w.overview().reviewsStarted(), 1u);  // paging does not start another
    QTest::mouseClick(w.dlg.findChild<QPushButton*>("c1007"), Qt::LeftButton);
    EXPECT_EQ(w.overview().reviewsStarted(), 1u);
    EXPECT_EQ(w.window().trend()->currentSpan().first, r.pages[1].firstSample);
}

TEST(Overview, OpensByItsButtonAndItsShortcut)
{
    Window w;
    w.dlg.show();
    auto* button = w.dlg.findChild<QPushButton*>("c1190");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), w.app.textUtf8("overview"));
    EXPECT_TRUE(button->toolTip().contains("Ctrl+Shift+O")) << button->toolTip().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(w.window().isVisible());
    w.window().hide();
    w.dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
    QTest::keyClick(&w.dlg, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w.window().isVisible());
    EXPECT_EQ(w.window().windowTitle().toStdString(), w.app.textUtf8("ovTitle"));
}

TEST(Overview, SpeaksTheLanguageTheWindowSwitchesTo)
{
    Window w;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(withPauses())));
    w.waitForReview();
    const auto texts = [&] {
        return std::vector<std::string>{w.window().windowTitle().toStdString(),
                                        w.window().events()->headerItem()->text(OverviewWindow::LevelColumn).toStdString(),
                                        w.dlg.findChild<QPushButton*>("c1190")->text().toStdString()};
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{w.app.textUtf8("ovTitle"), w.app.textUtf8("ovColLevel"),
                                                 w.app.textUtf8("overview")}));
    const std::vector<std::string> english = texts();
    w.dlg.findChild<QComboBox*>("c1034")->setCurrentIndex(1);
    ASSERT_EQ(w.app.m_language, kLanguageChinese);
    const std::vector<std::string> chinese = texts();
    EXPECT_EQ(chinese, (std::vector<std::string>{w.app.textUtf8("ovTitle"), w.app.textUtf8("ovColLevel"),
                                                 w.app.textUtf8("overview")}));
    for (std::size_t i = 0; i < english.size(); ++i)
        EXPECT_NE(chinese[i], english[i]) << i;
    EXPECT_EQ(w.overview().reviewsStarted(), 1u);  // the figures stay; only the texts change
}

TEST(Overview, AClickOnAnEventOrInTheTrendMovesTheMainWindowThere)
{
    Window w;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(withPauses())));
    w.waitForReview();
    w.overview().open();
    const RecordReview& r = *w.window().review();
    auto* slider = w.dlg.findChild<QSlider*>("c1030");
    ASSERT_EQ(slider->value(), 0);

    QTreeWidget* events = w.window().events();
    events->sortByColumn(OverviewWindow::TimeColumn, Qt::AscendingOrder);
    for (int row : {2, 1}) {
        const ReviewEvent& e = r.events[static_cast<std::size_t>(row)];
        ASSERT_GT(e.firstPage, 1);
        QTest::mouseClick(events->viewport(), Qt::LeftButton, {}, events->visualItemRect(events->topLevelItem(row)).center());
        EXPECT_EQ(slider->value(), e.firstPage - 1);
        EXPECT_EQ(w.dlg.model().cursor().firstSample(), r.pages[static_cast<std::size_t>(e.firstPage - 1)].firstSample);
        // The window's page is the one the overview shades.
        EXPECT_EQ(w.window().trend()->currentSpan().first, w.dlg.model().cursor().firstSample());
    }
    TrendView& trend = *w.window().trend();
    const TrendGeometry g = trend.geometry();
    const PageReport& page = r.pages[20];
    QTest::mouseClick(&trend, Qt::LeftButton, {},
                      QPoint(static_cast<int>(g.xOf(static_cast<double>(page.firstSample + page.sampleCount / 2))),
                             static_cast<int>(g.plot.center().y())));
    EXPECT_EQ(slider->value(), 20);
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), page.firstSample);
}

TEST(Overview, AnotherSpeedStartsANewReviewAndTheOldOneIsDropped)
{
    Window w;
    QSignalSpy shown(&w.overview(), &OverviewLauncher::reviewShown);
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(withPauses())));
    // At once, while the first review runs (or before its end has arrived).
    w.dlg.findChild<QComboBox*>("c1015")->setCurrentIndex(2);
    EXPECT_EQ(w.overview().reviewsStarted(), 2u);
    EXPECT_EQ(w.window().review(), nullptr);
    w.waitForReview();
    EXPECT_EQ(w.overview().reviewsSuperseded(), 1u);
    ASSERT_EQ(shown.size(), 1);  // only the new one was shown
    EXPECT_EQ(w.window().review()->options.speedRow, 2);
    const std::int64_t pagesAt50 = w.window().review()->recording.pages;

    // The mains filter and another recording start one each; the page shown stays with the window.
    QTest::mouseClick(w.dlg.findChild<QWidget*>("c1045"), Qt::LeftButton);
    EXPECT_EQ(w.overview().reviewsStarted(), 3u);
    w.waitForReview();
    EXPECT_EQ(w.window().review()->options.mainsHz, 50);
    SynthOptions shorter = withPauses();
    shorter.seconds = 300;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(shorter, "short.ECG")));
    EXPECT_EQ(w.overview().reviewsStarted(), 4u);
    w.waitForReview();
    EXPECT_LT(w.window().review()->recording.pages, pagesAt50);
    EXPECT_EQ(w.overview().reviewsSuperseded(), 1u);
}

TEST(Overview, WritesTheSummaryReportOnAWorker)
{
    Window w;
    const auto file = w.recording(withPauses());
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    w.waitForReview();
    const auto out = w.dir / "chosen.pdf";
    QString suggested;
    w.overview().setChooseSavePath([&](const QString& s) {
        suggested = s;
        return QString::fromStdString(out.string());
    });
    QSignalSpy written(&w.overview(), &OverviewLauncher::summaryWritten);
    QTest::mouseClick(w.window().pdfButton(), Qt::LeftButton);
    waitFor([&] { return !written.isEmpty(); });
    EXPECT_EQ(suggested.toStdString(), (w.dir / "rec_summary.pdf").string());
    EXPECT_EQ(written[0][0].toString().toStdString(), out.string());
    const auto bytes = test::readFileBytes(out);
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "%PDF-");

    // A place that cannot be written: said in the overview, nothing written.
    QSignalSpy failed(&w.overview(), &OverviewLauncher::summaryFailed);
    const auto nowhere = w.dir / "absent" / "x.pdf";
    w.overview().setChooseSavePath([&](const QString&) { return QString::fromStdString(nowhere.string()); });
    QTest::mouseClick(w.window().pdfButton(), Qt::LeftButton);
    waitFor([&] { return !failed.isEmpty(); });
    EXPECT_TRUE(failed[0][0].toString().contains(QString::fromStdString(nowhere.string())));
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
}  // namespace mirvale
