// The main window driven as a user drives it, offscreen: opening, paging, gain, speed, language,
// the remark editor, the keyboard, closing with Ctrl+Q only, messages, and work areas of every size.

#include "app/batch_run.h"
#include "app/chat_launcher.h"
#include "app/configuration.h"
#include "app/file_browser_trees.h"
#include "app/mirvale_app.h"
#include "app/mirvale_dlg.h"
#include "app/text_fit.h"
#include "app/tree_ctrl_ex.h"
#include "chat/ui/ecg_login.h"
#include "record/current_record.h"
#include "record/record_file.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "synth.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <fstream>
#include <QLabel>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

using test::TempDir;

// Builds a ProgramHome whose environment lookup answers MIRVALE_HOME with the temporary directory
// and nullptr for any other name, so the program home is the test's own folder.
ProgramHome homeIn(const TempDir& dir)
{
    const std::string home = dir.path().string();
    // The lambda returns home.c_str() of the string it captured by value, so the pointer stays
    // valid as long as the lambda lives.
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

// Owns one window under test with its own home folder. The members are built in declaration order:
// dir first, because app's initializer calls homeIn(dir), then app, because dlg takes it.
struct Window {
    TempDir dir;
    CMirvaleApp app;
    CMirvaleDlg dlg;

    // The comma expression calls test::testApplication() and discards its result, so it runs
    // before ProgramHome and CMirvaleApp are built. The dialog gets the work area and a third
    // height 40 above the work bottom, for example 1080 for the default 1040.
    explicit Window(int workRight = 1920, int workBottom = 1040, int language = kLanguageEnglish,
                    BatchOptions options = {})
        : app((test::testApplication(), homeIn(dir)), language, {}),
          dlg(app, std::move(options), workRight, workBottom, workBottom + 40, QStringLiteral("1.0.0.0"))
    {
    }
    // Controls are found by object name "c" followed by their numeric id. A missing one is
    // recorded as a non-fatal failure naming the id, and nullptr is returned.
    template <class T>
    T* find(int id) const
    {
        T* w = dlg.findChild<T*>(QStringLiteral("c%1").arg(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // Writes the synthesised recording into the window's home folder under the given name and
    // returns its path.
    std::filesystem::path recording(const SynthOptions& options, const std::string& name = "rec.ECG") const
    {
        const auto file = dir / name;
        test::writeFileBytes(file, synthesise(options).fileBytes);
        return file;
    }
    // Clicks in the scrolled content widget's own coordinates, the same coordinates the layout
    // rectangles use.
    void clickContent(QPoint at) const { QTest::mouseClick(dlg.content(), Qt::LeftButton, {}, at); }
};

// Answers every message box the window shows with OK and keeps its text.
class MessageBoxes {
public:
    // The timer fires every 20 ms and also runs inside the event loop a modal box starts, so each
    // box is recorded and accepted. The texts accumulate in the order shown, and the timer stops
    // when the object goes out of scope.
    MessageBoxes()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

// Builds a recording of m minutes with a fixed user name and one mark. For example, minutes(2)
// gives 120 seconds.
SynthOptions minutes(double m)
{
    SynthOptions options;
    options.seconds = 60 * m;
    options.userName = "Ann Lee";
    options.marks = {{3000, 93015}};
    return options;
}

// With a two-minute recording a page is 6400 samples, and the label shows 32 seconds for it. The
// slider therefore runs over pages 0 to 3.
TEST(MainWindow, OpensPagesAndChangesTheDisplay)
{
    Window w;
    const auto file = w.recording(minutes(2));
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    EXPECT_EQ(currentRecordPath(), file);
    EXPECT_EQ(w.find<QLineEdit>(1018)->text(), "Ann Lee");
    EXPECT_EQ(w.find<QLabel>(1044)->text().toStdString(), w.app.textUtf8("currentDisplay") + "09:30:00-09:30:32 ");
    EXPECT_TRUE(w.find<QLabel>(1042)->text().startsWith(QStringLiteral("HR\uFF1A")));
    // On the first page the previous-page button 1013 is disabled. The mark button 1029 is enabled
    // because the recording has a mark.
    EXPECT_FALSE(w.find<QPushButton>(1013)->isEnabled());
    EXPECT_TRUE(w.find<QPushButton>(1029)->isEnabled());

    // The next-page button moves the cursor one page (6400 samples) and the slider to 1, which
    // enables the previous-page button.
    QTest::mouseClick(w.find<QPushButton>(1007), Qt::LeftButton);
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 6400);
    EXPECT_EQ(w.find<QSlider>(1030)->value(), 1);
    EXPECT_TRUE(w.find<QPushButton>(1013)->isEnabled());

    // Setting the slider from code turns the page just as dragging it does, and the last page
    // disables next-page.
    w.find<QSlider>(1030)->setValue(3);  // the last page
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 3 * 6400);
    EXPECT_FALSE(w.find<QPushButton>(1007)->isEnabled());

    // Gain index 0 gives the 2.5mm/mV caption. Speed index 2 gives 800 samples per row.
    w.find<QComboBox>(1014)->setCurrentIndex(0);
    EXPECT_EQ(w.dlg.model().settings().gainCaption, "2.5mm/mV");
    w.find<QComboBox>(1015)->setCurrentIndex(2);
    EXPECT_EQ(w.dlg.model().geometry().samplesPerRow, 800);
    QTest::mouseClick(w.find<QCheckBox>(1045), Qt::LeftButton);
    EXPECT_TRUE(w.dlg.model().settings().powerLineFilterOn);
    // The mains frequency button toggles its own caption, here to 60Hz.
    QTest::mouseClick(w.find<QPushButton>(1165), Qt::LeftButton);
    EXPECT_EQ(w.find<QPushButton>(1165)->text(), "60Hz");

    QTest::mouseClick(w.find<QPushButton>(1029), Qt::LeftButton);  // the mark at 15 s: first page
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 0);
    EXPECT_EQ(w.find<QLabel>(1040)->text().toStdString(), w.app.textUtf8("mark") + "1/1");
}

// The batch options carry the language from the command line, not from the constructor's English
// argument. Running the batch must install the Chinese texts for the window and for Qt's
// translations alike.
TEST(MainWindow, TheCommandLinesLanguageReachesQtsDialogsToo)
{
    // An English desktop started with -C on a recording: the window and Qt's dialogs in Chinese.
    TempDir source;
    const auto file = source / "rec.ECG";
    test::writeFileBytes(file, synthesise(minutes(1)).fileBytes);
    BatchOptions options;
    options.recordPath = file.string();
    options.batchLanguageGiven = true;
    options.batchEnglish = false;
    Window w(1920, 1040, kLanguageEnglish, options);
    ASSERT_TRUE(w.dlg.runCommandLineBatch({}).ran);
    EXPECT_EQ(w.find<QPushButton>(1027)->text(), QStringLiteral("打开"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("打开"));
    // Switching the language combo back to index 0 (English) must also remove the Chinese
    // translation from Qt's own dialogs.
    w.find<QComboBox>(1034)->setCurrentIndex(0);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("Open"));
}

TEST(MainWindow, LanguageSwitchRetextsTheWindow)
{
    Window w;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(minutes(1))));
    EXPECT_EQ(w.find<QPushButton>(1027)->text(), "Open");
    // Index 1 of combo 1034 selects Chinese. The switch retexts labels, the PLI status text and
    // tooltips, and writes the configuration file.
    w.find<QComboBox>(1034)->setCurrentIndex(1);
    EXPECT_EQ(w.app.m_language, kLanguageChinese);
    EXPECT_EQ(w.find<QPushButton>(1027)->text(), QStringLiteral("打开"));
    EXPECT_EQ(w.find<QLabel>(1168)->text().toStdString(), w.app.textUtf8(w.dlg.model().paint().verdict.rhythmKey));
    EXPECT_EQ(w.dlg.model().settings().pliStatusText, w.app.textUtf8("removePLI") + ":" + w.app.textUtf8("disable"));
    EXPECT_EQ(test::readFileBytes(w.app.configFile()).size(), 8u);
    EXPECT_EQ(w.find<QPushButton>(1013)->toolTip().toStdString(), w.app.textUtf8("tipPrevPage"));

    // Qt's own dialogs follow: the buttons of a message box, the Open dialog.
    const auto okText = [] {
        QMessageBox box(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok | QMessageBox::Cancel);
        return box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&'));
    };
    EXPECT_EQ(okText(), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("打开"));
    w.find<QComboBox>(1034)->setCurrentIndex(0);
    EXPECT_EQ(okText(), QStringLiteral("Cancel"));
    EXPECT_EQ(w.find<QPushButton>(1013)->toolTip().toStdString(), w.app.textUtf8("tipPrevPage"));
}

// Clicking inside remarkRect replaces the saved-remark field 1186 with editor 1142. A click
// elsewhere, the tick 1187 and the keys decide what is stored.
TEST(MainWindow, RemarkIsEditedInPlaceAndStoredByTheTick)
{
    Window w;
    const auto file = w.recording(minutes(1));
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    const ControlRect& r = w.dlg.layout().remarkRect;
    auto* editor = w.find<QLineEdit>(1142);

    w.clickContent(QPoint(r.x + 10, r.y + 10));
    EXPECT_TRUE(editor->isVisibleTo(&w.dlg));
    EXPECT_FALSE(w.find<QLineEdit>(1186)->isVisibleTo(&w.dlg));
    editor->setText(QStringLiteral("  resting, after coffee "));

    // A click elsewhere restores the saved remark; the tick still saves what was typed.
    w.clickContent(QPoint(10, 10));
    EXPECT_FALSE(editor->isVisibleTo(&w.dlg));
    EXPECT_EQ(w.find<QLineEdit>(1186)->text(), "");
    w.clickContent(QPoint(r.x + 10, r.y + 10));
    editor->setText(QStringLiteral("  resting, after coffee "));
    QTest::mouseClick(w.find<QPushButton>(1187), Qt::LeftButton);
    // The tick stores the text trimmed of its leading and trailing spaces, both in the field and
    // in the file's header.
    EXPECT_EQ(w.find<QLineEdit>(1186)->text(), "resting, after coffee");
    EXPECT_EQ(remarkText(*readHeader(file)), "resting, after coffee");
    // The saved remark is drawn as text, not greyed out like a hint or a disabled field.
    {
        auto* saved = w.find<QLineEdit>(1186);
        // Scans the rendered field, skipping a 3-pixel border. The darkest grey must be within 40
        // levels of the palette's active text colour.
        const QImage drawn = saved->grab().toImage();
        int darkest = 255;
        for (int y = 3; y < drawn.height() - 3; ++y)
            for (int x = 3; x < drawn.width() - 3; ++x)
                darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
        EXPECT_LE(darkest, qGray(saved->palette().color(QPalette::Active, QPalette::Text).rgb()) + 40);
    }

    // Leaving the editor for the tick keeps the tick, which saves what was typed.
    w.dlg.show();
    w.dlg.activateWindow();
    w.clickContent(QPoint(r.x + 10, r.y + 10));
    editor->setText(QStringLiteral("second"));
    QTest::mouseClick(w.find<QPushButton>(1187), Qt::LeftButton);
    EXPECT_EQ(remarkText(*readHeader(file)), "second");

    // Typing stops when the text needs 49 bytes in code page 936.
    w.clickContent(QPoint(r.x + 10, r.y + 10));
    editor->clear();
    QTest::keyClicks(editor, QString(60, QChar('x')));
    // 60 x's are typed but only 49 stay. Backspace is still accepted at the limit and leaves 48.
    EXPECT_EQ(editor->text().size(), 49);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->text().size(), 48);
}

// Runs the event loop until `done` holds: what the window's worker computes arrives as an event.
template <class Done>
void waitFor(Done done)
{
    // Blocks in WaitForMoreEvents instead of spinning. There is no timeout, so a condition that
    // never holds makes the test hang.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The window is shown and active so key clicks reach it. Each turn must be served from pages the
// worker prepared ahead.
TEST(MainWindow, PageDownAndUpTakeThePagesItsWorkerComputedAheadAndShowWhatComputingThemThenShows)
{
    Window w;
    SynthOptions options = minutes(2);
    options.ventricularEvery = 4;
    const auto file = w.recording(options);
    w.dlg.show();
    w.dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    DisplayModel& shown = w.dlg.model();
    // On the first page only the following page is prepared. After turning, both neighbours are,
    // so the count rises to 2.
    waitFor([&] { return shown.pagesAheadReady() == 1; });  // on the first page only the next one
    QTest::keyClick(&w.dlg, Qt::Key_PageDown);
    ASSERT_GT(shown.cursor().firstSample(), 0);
    EXPECT_TRUE(shown.pageReadAhead());
    EXPECT_TRUE(shown.pageAnalysedAhead());
    waitFor([&] { return shown.pagesAheadReady() == 2; });
    QTest::keyClick(&w.dlg, Qt::Key_PageUp);
    ASSERT_EQ(shown.cursor().firstSample(), 0);
    EXPECT_TRUE(shown.pageReadAhead());
    EXPECT_TRUE(shown.pageAnalysedAhead());

    // The same turns in a model that computes every page when it is turned to.
    EcgRecord record;
    ASSERT_TRUE(record.openRecord(file, RecordWrites::None));
    // The shown model's layout and the app's text lookup make the two models' pages and texts
    // comparable.
    DisplayModel computed(shown.layout(), [&w](std::string_view key) { return w.app.textUtf8(key); });
    computed.openRecord(record);
    computed.paintPass();
    computed.nextPage();
    computed.paintPass();
    computed.previousPage();
    computed.paintPass();
    // Raw samples, analysis state, RR list, rhythm text and highlights must all equal those
    // computed directly, so reading ahead changes nothing shown.
    EXPECT_TRUE(std::ranges::equal(computed.rawPage(), shown.rawPage()));
    EXPECT_TRUE(sameAnalysisState(computed.analysis(), shown.analysis()));
    EXPECT_EQ(computed.rrList(), shown.rrList());
    EXPECT_EQ(computed.resultTexts().rhythm, shown.resultTexts().rhythm);
    EXPECT_EQ(computed.paint().highlightList, shown.paint().highlightList);
}

TEST(MainWindow, EnterAndEscapeLeaveTheWindowOpenAndCtrlQClosesItRememberingTheRecord)
{
    Window w;
    const auto file = w.recording(minutes(2));
    w.dlg.show();
    w.dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    // Paging leaves the focus on the records tree; the keys go there and to the window.
    QTest::keyClick(&w.dlg, Qt::Key_PageDown);
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 6400);
    // The casts give the initializer list one element type: the records tree first, then the
    // window itself.
    for (QWidget* target : {static_cast<QWidget*>(w.find<QTreeWidget>(1022)), static_cast<QWidget*>(&w.dlg)}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(w.dlg.isVisible()) << "key " << key << " on " << target->objectName().toStdString()
                                           << " closed the window";
        }
    }
    // Only Ctrl+Q hides the window, and closing stores the open record's path in the last-record
    // file.
    QTest::keyClick(&w.dlg, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.dlg.isVisible());
    EXPECT_EQ(readLastRecordPath(w.app.lastRecordFile()), file.string());
}

// The Export button and Ctrl+E ask for the file in the language shown; the export runs and ends
// with its message.
TEST(MainWindow, ExportButtonAndCtrlEExportTheRecording)
{
    // Each language gets a fresh window, so the dialog texts are compared against that language's
    // texts.
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        SCOPED_TRACE(language);
        Window w(1920, 1040, language);
        const auto file = w.recording(minutes(1));
        w.dlg.show();
        w.dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
        ASSERT_TRUE(w.dlg.OpenRecordFile(file));
        auto* button = w.dlg.findChild<QPushButton*>(QStringLiteral("c%1").arg(controlNumber(ControlId::ExportButton)));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), w.app.textUtf8("export"));

        // The dialog asks; the first time it is answered with a file and the verdicts, then given up.
        QStringList asked;
        QString output = QString::fromStdString((w.dir / "out.bdf").string());
        QTimer answer;
        answer.setInterval(20);
        // The timer ignores every modal widget but the dialog named exportDialog. It records the
        // title and the checkbox caption each time the dialog is asked.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QStringLiteral("exportDialog"))
                return;
            auto* annotate = dialog->findChild<QCheckBox*>(QStringLiteral("exportAnnotate"));
            asked << dialog->windowTitle() + QLatin1Char('|') + (annotate ? annotate->text() : QString());
            // On the first ask it ticks the checkbox, types the output path into the dialog's file
            // name edit and accepts. On any later ask it cancels.
            if (asked.size() == 1) {
                annotate->setChecked(true);
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(output);
                static_cast<QDialog*>(dialog)->accept();  // as its Save button does
            } else {
                dialog->reject();
            }
        });
        answer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        // Exporting can take a while, so the result message is awaited for up to 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.dlg.findChild<QMessageBox*>(QStringLiteral("exportResult")); }, 60000));
        EXPECT_TRUE(w.dlg.findChild<QMessageBox*>(QStringLiteral("exportResult"))->text().contains(output))
            << w.dlg.findChild<QMessageBox*>(QStringLiteral("exportResult"))->text().toStdString();
        EXPECT_TRUE(std::filesystem::is_regular_file(w.dir / "out.bdf"));
        // The message is closed as the user closes it, which gives the window back its keys.
        w.dlg.findChild<QMessageBox*>(QStringLiteral("exportResult"))->accept();
        w.dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
        QTest::keyClick(&w.dlg, Qt::Key_E, Qt::ControlModifier);
        // The Ctrl+E dialog is cancelled, so only the button's export wrote out.bdf.
        ASSERT_EQ(asked.size(), 2) << "Ctrl+E did not ask";
        const QString expected = QString::fromStdString(w.app.textUtf8("exportTitle") + "|" + w.app.textUtf8("exportAnnotate"));
        EXPECT_EQ(asked[0], expected);
        EXPECT_EQ(asked[1], expected);
    }
}

TEST(MainWindow, AFileThatIsNotARecordLeavesBareCaptions)
{
    Window w;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(minutes(1))));
    // 100 zero bytes are not a record. A failed open after a good one must reset the captions,
    // disable paging, hide the slider and clear the name.
    test::writeFileBytes(w.dir / "bad.ECG", std::vector<std::uint8_t>(100, 0));
    EXPECT_FALSE(w.dlg.OpenRecordFile(w.dir / "bad.ECG"));
    EXPECT_EQ(w.find<QLabel>(1037)->text().toStdString(), w.app.textUtf8("total"));
    EXPECT_FALSE(w.find<QPushButton>(1007)->isEnabled());
    EXPECT_FALSE(w.find<QSlider>(1030)->isVisibleTo(&w.dlg));
    EXPECT_EQ(w.find<QLineEdit>(1018)->text(), "");
}

// A valid last-record path takes precedence over the fallback that fillTreesAndReopen is given.
TEST(MainWindow, StartReopensTheLastRecordingElseTheFallback)
{
    {
        Window w;
        const auto last = w.recording(minutes(1), "last.ECG");
        const auto demo = w.recording(minutes(1), "demo.ECG");
        ASSERT_TRUE(writeLastRecordPath(w.app.lastRecordFile(), last.string()));
        // The current record path is set by each open, so it is cleared here and a path left by an
        // earlier test cannot be reopened instead.
        setCurrentRecordPath({});
        w.dlg.fillTreesAndReopen(demo);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().isOpen; }, 10000));
        EXPECT_EQ(w.dlg.record().path, last);
    }
    {
        Window w;
        const auto demo = w.recording(minutes(1), "demo.ECG");
        setCurrentRecordPath({});
        w.dlg.fillTreesAndReopen(demo);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().isOpen; }, 10000));
        // Without a last record the fallback is copied into the Demo folder of the program home,
        // and the copy is what gets opened.
        EXPECT_EQ(w.dlg.record().path, w.dir / "Demo/demo.ECG");  // its copy in the program home

        // A recording chosen through the trees replaces it.
        const auto other = w.recording(minutes(1), "other.ECG");
        // Choosing a recording through the trees opens it asynchronously and updates the current
        // record path.
        w.dlg.trees().OpenRecordFile(other);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().path == other; }, 10000));
        EXPECT_EQ(currentRecordPath(), other);
    }
}

TEST(MainWindow, TheDemoIsShownButNeverChanged)
{
    // Wherever the demo ships it may be writable; showing it must neither repair its raw header
    // nor store the worst level its abnormal beats raise.
    Window w;
    SynthOptions options = minutes(1);
    // A raw header and abnormal beats give the window both a header to repair and a level to
    // store.
    options.header = SynthHeader::Raw;
    options.heartRate = 40;
    options.ventricularEvery = 3;
    // Where the program's resources are installed, which may be writable.
    std::filesystem::create_directories(w.dir / "share");
    const auto demo = w.recording(options, "share/demo.ECG");
    const std::vector<std::uint8_t> before = test::readFileBytes(demo);
    setCurrentRecordPath({});
    w.dlg.fillTreesAndReopen(demo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().isOpen; }, 10000));
    // The repair happens only in memory. The page turn and the close that follow must still leave
    // the file's bytes unchanged.
    EXPECT_EQ(w.dlg.record().header.headerState, kHeaderNormalised);  // shown repaired
    w.dlg.show();
    QTest::keyClick(&w.dlg, Qt::Key_PageDown);
    w.dlg.close();
    EXPECT_EQ(test::readFileBytes(demo), before);
}

TEST(MainWindow, SmallWorkAreaScrollsTheWholeLayout)
{
    // The work area is smaller than the layout minimum. The window is made even shorter, so the
    // content (1280x728) exceeds it and the scroll area's horizontal bar gets a range.
    Window w(1024, 728);
    w.dlg.resize(1024, 700);
    w.dlg.show();
    auto* scroll = w.dlg.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(w.dlg.content()->size(), QSize(1280, 728));
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(minutes(2))));
    // A button reached by scrolling still answers.
    scroll->ensureWidgetVisible(w.find<QPushButton>(1007));
    QTest::mouseClick(w.find<QPushButton>(1007), Qt::LeftButton);
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 3 * 1600);  // a page of three 8 s rows
}

// Two recordings of one day in the window's folder, the first listed and opened through the
// trees as a click would; the window is shown and active so that the focus moves as it does
// for a user.
struct ListedWindow : Window {
    // first is a.ECG at the default start time and second is b.ECG starting at 11:00, so first is
    // listed before second.
    std::filesystem::path first;
    std::filesystem::path second;

    // The first recording is opened through the trees as a click would open it. The constructor
    // waits until it is loaded, so every test starts on it.
    explicit ListedWindow(int workRight = 1920, int workBottom = 1040) : Window(workRight, workBottom)
    {
        SynthOptions later = minutes(2);
        later.start.hour = 11;
        first = recording(minutes(2), "a.ECG");
        second = recording(later, "b.ECG");
        dlg.show();
        dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        dlg.trees().OpenRecordFile(first);
        EXPECT_TRUE(QTest::qWaitFor([this] { return dlg.record().isOpen && dlg.record().path == first; }, 10000));
    }
    QTreeWidget* records() const { return find<QTreeWidget>(1022); }
    std::int64_t firstSample() { return dlg.model().cursor().firstSample(); }
    QString pagePosition() const { return dlg.findChild<QLabel*>(QStringLiteral("pagePosition"))->text(); }
};

// Enter stores the typed remark and hides the editor. Escape discards the new typing and puts the
// stored remark back into the editor. Neither closes the window.
TEST(MainWindow, RemarkEditorStoresOnEnterAndRestoresOnEscape)
{
    Window w;
    const auto file = w.recording(minutes(1));
    w.dlg.show();
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    const ControlRect& r = w.dlg.layout().remarkRect;
    auto* editor = w.find<QLineEdit>(1142);

    w.clickContent(QPoint(r.x + 10, r.y + 10));
    QTest::keyClicks(editor, QStringLiteral("after the stairs"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(w.dlg.isVisible()) << "Enter in the remark box closed the window";
    EXPECT_EQ(remarkText(*readHeader(file)), "after the stairs");
    EXPECT_EQ(w.find<QLineEdit>(1186)->text(), "after the stairs");
    EXPECT_FALSE(editor->isVisibleTo(&w.dlg));

    w.clickContent(QPoint(r.x + 10, r.y + 10));
    QTest::keyClicks(editor, QStringLiteral(" and more"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(w.dlg.isVisible()) << "Escape in the remark box closed the window";
    EXPECT_EQ(remarkText(*readHeader(file)), "after the stairs");
    EXPECT_EQ(editor->text(), "after the stairs");
    EXPECT_FALSE(editor->isVisibleTo(&w.dlg));

    // A second Escape, on the records tree that has the focus now, leaves the window open too.
    QTest::keyClick(w.find<QTreeWidget>(1022), Qt::Key_Escape);
    EXPECT_TRUE(w.dlg.isVisible()) << "a second Escape closed the window";
}

TEST(MainWindow, RemarkEditorStopsAtWhatTheRecordStores)
{
    // Each case gives a patient id, the text typed and how many characters the editor keeps. The
    // patient id lowers the Latin limit from 49 to 48 but leaves the two-byte limit at 24.
    struct Case {
        const char* patientId;
        QString typed;
        int accepted;  // characters the editor takes, all of them stored
    };
    const Case cases[] = {
        {"", QString(60, QChar('x')), 49},
        {"AB12345", QString(49, QChar('x')), 48},
        {"AB12345", QString(25, QChar(0x5FC3)), 24},  // two bytes each in code page 936
        {"", QString(25, QChar(0x5FC3)), 24},
    };
    // Each case uses a fresh window and recording, so no remark stored by one case limits the
    // next.
    for (const Case& c : cases) {
        Window w;
        SynthOptions options = minutes(1);
        options.patientId = c.patientId;
        const auto file = w.recording(options);
        ASSERT_TRUE(w.dlg.OpenRecordFile(file));
        const ControlRect& r = w.dlg.layout().remarkRect;
        auto* editor = w.find<QLineEdit>(1142);
        w.clickContent(QPoint(r.x + 10, r.y + 10));
        for (const QChar ch : c.typed) {
            // Latin letters as keys, Chinese characters as an input method commits them.
            if (ch.unicode() < 0x80) {
                QTest::keyClick(editor, ch.toLatin1());
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(ch));
                QApplication::sendEvent(editor, &commit);
            }
        }
        EXPECT_EQ(editor->text().size(), c.accepted) << c.patientId;
        QTest::mouseClick(w.find<QPushButton>(1187), Qt::LeftButton);
        // The stored remark must be exactly the first accepted characters of what was typed.
        EXPECT_EQ(QString::fromStdString(remarkText(*readHeader(file))), c.typed.left(c.accepted)) << c.patientId;
        QTest::keyClick(editor, Qt::Key_Backspace);  // always accepted
    }
}

// Gain index 1 is chosen first so the test can later see whether an arrow changed a combo's
// selection.
TEST(MainWindow, ArrowsPageAndMoveThroughTheRecordsWhateverHasTheFocus)
{
    ListedWindow w;
    w.find<QComboBox>(1014)->setCurrentIndex(1);  // a gain chosen with the mouse
    // Each control in turn gets the focus. Right must page and Down must move the records tree,
    // whichever control had the focus.
    for (const int id : {1014, 1015, 1034, 1017, 1049, 1027}) {
        auto* focused = w.find<QWidget>(id);
        // The slider is reset to page 0 so that Right always has a next page to go to.
        w.find<QSlider>(1030)->setValue(0);
        focused->setFocus();
        const std::int64_t before = w.firstSample();
        QTest::keyClick(focused, Qt::Key_Right);
        EXPECT_GT(w.firstSample(), before) << "Right on control " << id << " did not page";
        focused->setFocus();
        QTreeWidgetItem* current = w.records()->currentItem();
        QTest::keyClick(focused, Qt::Key_Down);
        EXPECT_NE(w.records()->currentItem(), current) << "Down on control " << id << " did not move the tree";
        EXPECT_EQ(QApplication::focusWidget(), w.records()) << id;
        // Up brings the selection back to a.ECG, and the test waits until it is loaded again
        // before the next control.
        QTest::keyClick(w.records(), Qt::Key_Up);  // back to the first recording
        EXPECT_TRUE(QTest::qWaitFor([&w] { return w.dlg.record().path == w.first; }, 5000));

        // No combo changed its selection and the language stayed English. Since a language switch
        // writes the configuration file, that file must not exist.
        EXPECT_EQ(w.find<QComboBox>(1014)->currentIndex(), 1) << id;
        EXPECT_EQ(w.find<QComboBox>(1015)->currentIndex(), 1) << id;
        EXPECT_EQ(w.app.m_language, kLanguageEnglish) << id;
        EXPECT_FALSE(std::filesystem::exists(w.app.configFile())) << "the language was switched from " << id;
    }
}

TEST(MainWindow, PageButtonsAndKeysLeaveTheArrowsPaging)
{
    ListedWindow w;
    // Each key is sent to whatever widget has the focus at that moment, as a user's key would be.
    QTest::mouseClick(w.find<QPushButton>(1007), Qt::LeftButton);
    EXPECT_EQ(w.firstSample(), 6400);
    EXPECT_EQ(w.pagePosition(), "page 2 of 4");
    // The first arrow after the click pages, wherever the click left the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(w.firstSample(), 2 * 6400);
    QTest::mouseClick(w.find<QPushButton>(1013), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(w.firstSample(), 0);

    struct Case {
        Qt::Key key;
        std::int64_t firstSample;
        const char* position;
    };
    // The cases run in order from the second page: End gives page 4, PageUp page 3, Home page 1
    // and PageDown page 2.
    for (const Case& c : {Case{Qt::Key_End, 3 * 6400, "page 4 of 4"}, Case{Qt::Key_PageUp, 2 * 6400, "page 3 of 4"},
                          Case{Qt::Key_Home, 0, "page 1 of 4"}, Case{Qt::Key_PageDown, 6400, "page 2 of 4"}}) {
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_EQ(w.firstSample(), c.firstSample) << c.position;
        EXPECT_EQ(w.pagePosition(), c.position);
    }

    // The slider's handle is on screen at every page: nothing lies over it.
    auto* slider = w.find<QSlider>(1030);
    // Only visible direct children of the content widget are compared against the slider's
    // geometry.
    for (QWidget* child : w.dlg.content()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != slider && child->isVisible()) {
            EXPECT_FALSE(child->geometry().intersects(slider->geometry())) << child->objectName().toStdString();
        }
    }

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.dlg.isVisible());
}

TEST(MainWindow, ClinicalTextsAreShownWholeOnA720PixelScreen)
{
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        Window w(1280, 720, language);
        std::vector<std::string> keys;
        // All 13 rhythm texts and 5 user messages are tried in both labels, the verdict 1168 and
        // 1183, at the smallest screen.
        for (int i = 1; i <= 13; ++i)
            keys.push_back("RhythmAnalysis" + std::to_string(i));
        for (int i = 1; i <= 5; ++i)
            keys.push_back("UserMes" + std::to_string(i));
        for (const int id : {1168, 1183}) {
            auto* label = w.find<QLabel>(id);
            for (const std::string& key : keys) {
                label->setText(QString::fromStdString(w.app.textUtf8(key)));
                // fitWrappedText must make the wrapped text fit the label's height, keep every
                // word within its width and not go below 6 points.
                fitWrappedText(label);
                EXPECT_LE(label->heightForWidth(label->width()), label->height()) << key << " in " << language;
                for (const QString& word : label->text().split(QLatin1Char(' ')))
                    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(word), label->width()) << key;
                EXPECT_GE(label->font().pointSizeF(), 6.0) << key;
            }
        }
    }
}

TEST(MainWindow, AFileThatIsNotARecordingIsRefusedWithAMessage)
{
    ListedWindow w;
    SynthOptions rate250 = minutes(1);
    // The recording is synthesised at 200 and its header word is then overwritten to claim 250.
    // The second file is the same data cut to 100 bytes.
    rate250.sampleRate = 200;
    auto bytes = synthesise(rate250).fileBytes;
    bytes[0] = 250 & 0xFF;  // the rate lives in the low 16 bits of the first word
    bytes[1] = 0;
    const auto other = w.dir / "other";
    std::filesystem::create_directories(other);
    test::writeFileBytes(other / "rate250.ECG", bytes);
    test::writeFileBytes(other / "short.ECG", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 100));

    for (const char* name : {"rate250.ECG", "short.ECG"}) {
        // A fresh MessageBoxes per file means each file must raise exactly one message.
        MessageBoxes boxes;
        EXPECT_FALSE(w.dlg.openChosenRecord(other / name));
        ASSERT_EQ(boxes.texts.size(), 1) << name;
        EXPECT_EQ(boxes.texts[0].toStdString(), w.app.textUtf8("notRecording") + name);
        // After the refusal the window still shows a.ECG, with its tree item selected.
        EXPECT_FALSE(w.dlg.trees().isListing()) << name;  // no listing started that could still arrive
        EXPECT_EQ(w.dlg.record().path, w.first) << name;
        EXPECT_EQ(w.records()->currentItem()->text(0), "09:30:00 - a.ECG") << name;
    }
    // A valid recording from the same folder is still opened after the refusals.
    EXPECT_TRUE(w.dlg.openChosenRecord(w.second));
    EXPECT_TRUE(QTest::qWaitFor([&w] { return w.dlg.record().path == w.second; }, 10000));
}

TEST(MainWindow, ARecordingOpenedFromTheChatComesToTheFrontSelectedInTheRecordsTree)
{
    ListedWindow w;
    // The chat window in front, a received recording in a folder of its own.
    QWidget chat;
    chat.show();
    chat.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&chat));
    const auto received = w.dir / "received";
    std::filesystem::create_directories(received);
    test::writeFileBytes(received / "c.ECG", synthesise(minutes(1)).fileBytes);

    w.dlg.openRecordFromChat(received / "c.ECG");
    auto* records = static_cast<CTreeCtrlEx*>(w.records());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().path == received / "c.ECG"; }, 10000));
    ASSERT_NE(records->currentItem(), nullptr);
    // The received file's folder is listed in the tree and its item made current. The window must
    // also become active again.
    EXPECT_EQ(records->FindItemByPath(nullptr, received / "c.ECG"), records->currentItem());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
}

TEST(MainWindow, TheDesktopFailingToOpenAFileIsReported)
{
    Window w;
    w.dlg.show();
    w.dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
    // F1 is expected to open this file from the program home.
    test::writeFileBytes(w.dir / "Mirvale_EN.pdf", {'%', 'P', 'D', 'F'});
    const QByteArray path = qgetenv("PATH");
    const auto bin = w.dir / "bin";
    std::filesystem::create_directories(bin);
    // An opener that finds no application for the file, as xdg-open does without a viewer.
    test::writeFileBytes(bin / "xdg-open-none", std::vector<std::uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n',
                                                                         'e', 'x', 'i', 't', ' ', '3', '\n'});
    // owner_all makes the script executable, so each case below runs with a PATH that holds only
    // bin.
    std::filesystem::permissions(bin / "xdg-open-none", std::filesystem::perms::owner_all);
    struct Case {
        const char* situation;
        bool openerInstalled;
    };
    // In one case an opener is present but fails. In the other no opener exists, so starting it
    // fails.
    for (const Case& c : {Case{"no application for the file", true}, Case{"no opener installed", false}}) {
        std::filesystem::remove(bin / "xdg-open");
        if (c.openerInstalled)
            std::filesystem::copy_file(bin / "xdg-open-none", bin / "xdg-open");
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
        // The message box of the previous case took the activation, so the window is activated
        // again before F1.
        w.dlg.activateWindow();  // the box of the case before had it
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.dlg));
        MessageBoxes boxes;
        QTest::keyClick(&w.dlg, Qt::Key_F1);
        EXPECT_TRUE(QTest::qWaitFor([&boxes] { return !boxes.texts.isEmpty(); }, 5000)) << c.situation;
        // PATH is restored before the assertions, so an ASSERT that ends the test early still
        // leaves the original PATH.
        qputenv("PATH", path);
        ASSERT_EQ(boxes.texts.size(), 1) << c.situation;
        EXPECT_EQ(boxes.texts[0].toStdString(), w.app.textUtf8("cannotOpenFile") + (w.dir / "Mirvale_EN.pdf").string());
    }
}

}  // namespace
}  // namespace mirvale

namespace mirvale {
namespace {

// A site with an XMPP server and no update server signs in all the same; the login dialog
// offers the user name of the last login and never a stored password.
TEST(MainWindow, LoginButtonOpensTheLoginDialogWhereAChatServerIsSet)
{
    Window w;
    // The ini names a chat server, and Config.txt holds a user name with an empty password,
    // written as CRLF lines.
    std::ofstream(w.dir / "mirvale.ini") << "[xmpp]\nserver=localhost\n";
    std::ofstream(w.dir / "Config.txt", std::ios::binary) << "m_userName=alice\r\nm_password=";
    // The login button's enabled state is decided here, so startUpdateCheck is called before it is
    // checked.
    w.dlg.startUpdateCheck();
    auto* login = w.dlg.findChild<QPushButton*>(QStringLiteral("c1054"));
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isEnabled());
    login->click();
    ASSERT_NE(w.dlg.chatLauncher().loginDialog(), nullptr);
    EXPECT_TRUE(w.dlg.chatLauncher().loginDialog()->isVisible());
    EXPECT_EQ(w.dlg.chatLauncher().loginDialog()->userNameEdit()->text(), QStringLiteral("alice"));
    EXPECT_TRUE(w.dlg.chatLauncher().loginDialog()->passwordEdit()->text().isEmpty());
    // Rejecting closes the dialog before the window is destroyed.
    w.dlg.chatLauncher().loginDialog()->reject();
}

TEST(MainWindow, LoginButtonStaysOffWithoutAnyServer)
{
    Window w;
    w.dlg.startUpdateCheck();
    // With no ini file in the home folder there is no server, and the button stays disabled after
    // the check.
    EXPECT_FALSE(w.dlg.findChild<QPushButton*>(QStringLiteral("c1054"))->isEnabled());
}

// The login dialog, once opened, is opened again in the language chosen since.
TEST(MainWindow, TheLoginDialogFollowsALanguageSwitch)
{
    Window w;
    std::ofstream(w.dir / "mirvale.ini") << "[xmpp]\nserver=localhost\n";
    w.dlg.startUpdateCheck();
    auto* login = w.find<QPushButton>(1054);
    for (const int language : {kLanguageEnglish, kLanguageChinese, kLanguageEnglish}) {
        // Index 0 of the language combo is English and index 1 is Chinese. The loop switches back
        // to English to show the dialog is rebuilt each time.
        w.find<QComboBox>(1034)->setCurrentIndex(language == kLanguageEnglish ? 0 : 1);
        login->click();
        ASSERT_NE(w.dlg.chatLauncher().loginDialog(), nullptr);
        EXPECT_EQ(w.dlg.chatLauncher().loginDialog()->windowTitle().toStdString(), w.app.textUtf8("Login")) << language;
        // The dialog's Cancel button is found by the object name c2, the same naming scheme the
        // main window's controls use.
        const auto* cancel = w.dlg.chatLauncher().loginDialog()->findChild<QPushButton*>(QStringLiteral("c2"));
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text().toStdString(), w.app.textUtf8("cancel")) << language;
        w.dlg.chatLauncher().loginDialog()->reject();
    }
}

}  // namespace
}  // namespace mirvale
