/*
 * Tests the file browser trees. The records tree groups recordings as root, year, month, day and
 * recording, and it is filled by a background listing that reports through recordsListed. The
 * explorer tree loads folders one level at a time and starts a records listing for the folder that
 * is selected. Each FileTrees test builds new trees over temporary folders, writes recordings with
 * chosen start times and levels, and waits for recordsListed before it checks any item.
 * ExplorerWidening checks how the explorer widens and narrows, using a cursor position that the
 * test controls.
 */
#include "app/configuration.h"
#include "app/file_browser_trees.h"
#include "app/mirvale_app.h"
#include "app/mou_mse_tree_ctrl.h"
#include "app/tree_ctrl_ex.h"
#include "record/current_record.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "record/record_fixture.h"

#include <QElapsedTimer>
#include <QEnterEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFileBytes;

// Builds a normalised header that starts at the given moment. startTime packs day, hour, minute
// and second as decimal digit pairs, so 5 March 2014 14:00:00 gives startYear 14, startMonth 3 and
// startTime 5140000; level becomes the worst rhythm level, which the records tree shows as item
// colours.
EcgHeader startingAt(int year, int month, int day, int hour, int minute, int second, std::uint8_t level = 0)
{
    EcgHeader h = test::normalisedHeader(200);
    h.startYear = static_cast<std::uint8_t>(year - 2000);
    h.startMonth = static_cast<std::uint8_t>(month);
    h.startTime = day * 1000000 + hour * 10000 + minute * 100 + second;
    h.worstRhythmLevel = level;
    return h;
}

// Creates any missing parent folders first, so one call can place a recording in a nested folder
// such as recs/2014-03.
void writeRecording(const fs::path& file, const EcgHeader& header)
{
    fs::create_directories(file.parent_path());
    writeFileBytes(file, test::recordBytes(header, 20));
}

// Points the program home at dir through an environment lookup that answers only MIRVALE_HOME and
// gives nullptr for any other name; the lambda keeps its own copy of the string, so the c_str
// pointer it returns stays valid while the lookup lives.
ProgramHome homeIn(const fs::path& dir)
{
    const std::string home = dir.string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

// Collects the column-0 texts of the item's direct children in tree order, so a test can compare a
// whole level with one list.
QStringList texts(const QTreeWidgetItem* item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

// Members are built in declaration order, so the application exists before any widget; trees is
// declared last, so it is destroyed first, before the explorer and records widgets it was given.
class FileTrees : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the current record path, so each test starts with no record open.
        setCurrentRecordPath({});
        trees = std::make_unique<FileBrowserTrees>(app, &explorer, &records);
        // The Desktop and home items point inside the temporary folder, so they show only folders
        // that the tests create.
        trees->setDesktopFolder(dir / "Desktop");
        trees->setHomeFolder(dir / "home");
    }

    // Lists and waits for the listing to reach the tree.
    bool waitForListing(QSignalSpy& listed, int timeoutMs = 20000)
    {
        // Checks the count first because QSignalSpy::wait waits for a further emission, so a
        // listing that had already arrived would run out the whole timeout and fail.
        return listed.count() > 0 || listed.wait(timeoutMs);
    }

    QTreeWidgetItem* root() const { return records.topLevelItem(0); }

    QApplication& qt = test::testApplication();  // before any widget
    TempDir dir;
    TempDir home;
    // The second temporary folder is the app's program home; it holds the last-record file and is
    // the last fallback place to list.
    CMirvaleApp app{homeIn(home.path()), kLanguageEnglish, {}};
    CMouMseTreeCtrl explorer;
    CTreeCtrlEx records;
    std::unique_ptr<FileBrowserTrees> trees;
};

TEST_F(FileTrees, SelectingARecordingOpensItAndNothingElseDoes)
{
    // 0305.ECG lies in a month subfolder with level 4 and b.ECG lies at the top with level 2; both
    // start on 5 March 2014, so they share one day item.
    writeRecording(dir / "recs" / "2014-03" / "0305.ECG", startingAt(2014, 3, 5, 14, 0, 0, 4));
    writeRecording(dir / "recs" / "b.ECG", startingAt(2014, 3, 5, 9, 0, 0, 2));
    QSignalSpy listed(trees.get(), &FileBrowserTrees::recordsListed);
    QSignalSpy chosen(trees.get(), &FileBrowserTrees::recordChosen);
    trees->FillRecordsTree(dir / "recs");
    ASSERT_TRUE(waitForListing(listed));
    EXPECT_EQ(listed.at(0).at(0).toString().toStdString(), (dir / "recs").string());

    ASSERT_EQ(records.topLevelItemCount(), 1);
    EXPECT_EQ(root()->text(0), "ECG");
    EXPECT_TRUE(root()->isExpanded());
    // Root, year, month and day are each a first child, because both recordings fall on one day.
    QTreeWidgetItem* day = root()->child(0)->child(0)->child(0);
    // Day children are sorted by start time, not by name or folder: b.ECG at 09:00 comes before
    // 0305.ECG at 14:00.
    EXPECT_EQ(texts(day), (QStringList{"09:00:00 - b.ECG", "14:00:00 - 0305.ECG"}));
    EXPECT_EQ(day->child(0)->foreground(0).color(), QColor(0xFF, 0x00, 0xFF));
    EXPECT_EQ(day->child(1)->background(0).color(), QColor(0xFF, 0x00, 0x00));

    // Selecting the root and then a year item must emit nothing; only a recording item emits
    // recordChosen, with its full path.
    records.setCurrentItem(root());
    records.setCurrentItem(root()->child(0));
    EXPECT_EQ(chosen.count(), 0) << "the root and a year item open nothing";
    records.setCurrentItem(day->child(1));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), (dir / "recs" / "2014-03" / "0305.ECG").string());

    // The analysis raises the open recording's level: its item takes the new colours.
    trees->SetCurrentRecordLevel(1);
    // Only the open recording's item, the second child of the day, is recoloured.
    EXPECT_EQ(day->child(1)->foreground(0).color(), QColor(Qt::white));
    EXPECT_EQ(day->child(1)->background(0).color(), QColor(Qt::black));
}

TEST_F(FileTrees, OpenRecordFileSelectsTheRecordingFromAnyThread)
{
    const fs::path file = dir / "recs" / "a.ECG";
    writeRecording(file, startingAt(2020, 6, 7, 8, 9, 10));
    writeRecording(dir / "recs" / "b.ECG", startingAt(2020, 6, 7, 8, 9, 11));
    QSignalSpy chosen(trees.get(), &FileBrowserTrees::recordChosen);

    std::thread caller([&] { trees->OpenRecordFile(file); });  // as the USB download does
    caller.join();
    // The test waits on chosen instead of counting right after join, because the call made from
    // the other thread is handled on the GUI thread once the event loop, run here by
    // QSignalSpy::wait, reaches it.
    ASSERT_TRUE(chosen.wait(20000));
    EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), file.string());
    // a.ECG starts one second before b.ECG, so it is the first recording and its index is 1.
    EXPECT_EQ(CTreeCtrlEx::recordIndex(records.currentItem()), 1);
    EXPECT_EQ(records.FindItemByPath(nullptr, file), records.currentItem());
    // A path with no item in the tree gives nullptr.
    EXPECT_EQ(records.FindItemByPath(nullptr, dir / "recs" / "c.ECG"), nullptr);

    // A path that is not listed leaves the selection alone and opens nothing.
    QSignalSpy listed(trees.get(), &FileBrowserTrees::recordsListed);
    // The folder is still listed, so recordsListed fires, but chosen stays at its one earlier
    // emission.
    trees->OpenRecordFile(dir / "recs" / "gone.ECG");
    ASSERT_TRUE(waitForListing(listed));
    EXPECT_EQ(chosen.count(), 1);
}

TEST_F(FileTrees, ReopenLastRecordFallsBackFolderCardHome)
{
    const fs::path folder = dir / "last";
    const fs::path file = folder / "last.ECG";
    const fs::path card = dir / "card";
    writeRecording(file, startingAt(2021, 1, 1, 1, 1, 1));
    writeRecording(folder / "other.ECG", startingAt(2021, 1, 2, 1, 1, 1));
    writeRecording(card / "2021-02" / "c.ECG", startingAt(2021, 2, 1, 1, 1, 1));
    writeRecording(home.path() / "h.ECG", startingAt(2021, 3, 1, 1, 1, 1));

    struct Case {
        const char* what;
        std::optional<fs::path> lastRecord;  // what recordFile.dat holds
        bool removeFile;
        bool withCard;
        fs::path listedFolder;
        bool opens;
    };
    // The cases must run in this order: the second one deletes last.ECG for good, and the last two
    // delete the last-record file, so the fallback goes from the recording to its folder, then to
    // the card the finder returns, then to the program home.
    for (const Case& c : {Case{"last recording", file, false, true, folder, true},
                          Case{"its folder", file, true, true, folder, false},
                          Case{"the card", std::nullopt, false, true, card, false},
                          Case{"the home", std::nullopt, false, false, home.path(), false}}) {
        if (c.lastRecord)
            ASSERT_TRUE(writeLastRecordPath(app.lastRecordFile(), c.lastRecord->string()));
        else
            fs::remove(app.lastRecordFile());
        if (c.removeFile)
            fs::remove(file);
        // The finder captures c by reference; c refers into the initializer list, which lives for
        // the whole loop, and each case installs a new finder before it is used.
        trees->setCardFinder([&]() -> std::optional<fs::path> {
            return c.withCard ? std::optional<fs::path>(card) : std::nullopt;
        });
        QSignalSpy listed(trees.get(), &FileBrowserTrees::recordsListed);
        QSignalSpy chosen(trees.get(), &FileBrowserTrees::recordChosen);
        trees->ReopenLastRecord();
        ASSERT_TRUE(waitForListing(listed)) << c.what;
        EXPECT_EQ(listed.at(0).at(0).toString().toStdString(), c.listedFolder.string()) << c.what;
        EXPECT_EQ(chosen.count(), c.opens ? 1 : 0) << c.what;
        // Every listed folder holds only 2021 recordings, so the root has one year item in each
        // case.
        EXPECT_EQ(root()->childCount(), 1) << c.what;
    }
}

TEST_F(FileTrees, ThousandsOfRecordingsAreListedWithoutFreezingTheWindow)
{
    constexpr int kCount = 3000;
    const fs::path folder = dir / "many";
    fs::create_directories(folder);
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "r%05d.ECG", i);
        // Start times vary with i; for example, i = 13 gives month 2, day 14 and 13:13:13, and 1 +
        // i % 12 spreads the recordings over all twelve months of 2022.
        writeFileBytes(folder / name,
                       test::recordBytes(startingAt(2022, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60), 4));
    }
    QSignalSpy listed(trees.get(), &FileBrowserTrees::recordsListed);
    int ticks = 0;
    // A 5 ms timer counts turns of the event loop; a listing that blocked the GUI thread until it
    // finished would leave ticks at 0.
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(5);

    QElapsedTimer clock;
    clock.start();
    trees->FillRecordsTree(folder);
    // The call returns while the folder is still being listed: nothing has arrived yet.
    EXPECT_TRUE(trees->isListing());
    EXPECT_EQ(listed.count(), 0);
    // A longer timeout allows for listing 3000 files.
    ASSERT_TRUE(waitForListing(listed, 50000));
    const qint64 total = clock.elapsed();
    std::printf("listed %d recordings in %lld ms, %d event-loop ticks meanwhile\n", kCount,
                static_cast<long long>(total), ticks);
    EXPECT_GT(ticks, 0) << "events were handled while listing";

    int recordings = 0;
    // Walks every item in the tree and counts recording items, which are those with a positive
    // recordIndex.
    for (QTreeWidgetItemIterator it(&records); *it; ++it)
        recordings += CTreeCtrlEx::recordIndex(*it) > 0;
    EXPECT_EQ(recordings, kCount);
    EXPECT_EQ(texts(root()), QStringList{"2022"});
    EXPECT_EQ(root()->child(0)->childCount(), 12);

    // A new listing replaces one still running; only the newer one reaches the tree.
    writeRecording(dir / "few" / "x.ECG", startingAt(2023, 1, 1, 0, 0, 0));
    QSignalSpy listedAgain(trees.get(), &FileBrowserTrees::recordsListed);
    // Starts listing the 3000 files again, and the next call replaces that listing at once.
    trees->FillRecordsTree(folder);
    trees->FillRecordsTree(dir / "few");
    ASSERT_TRUE(waitForListing(listedAgain));
    // The replaced listing was ended before the newer one started, so whatever it had posted was
    // handled before the newer one's result: had it reached the tree, it would be counted here.
    ASSERT_EQ(listedAgain.count(), 1);
    EXPECT_EQ(listedAgain.at(0).at(0).toString().toStdString(), (dir / "few").string());
    EXPECT_EQ(texts(root()), QStringList{"2023"});
}

TEST_F(FileTrees, ExplorerTreeLoadsFoldersOneLevelAtATime)
{
    // The Desktop gets two folders, one of them with a nested folder and a recording; the home
    // gets one folder.
    fs::create_directories(dir / "Desktop" / "patients" / "ann" / "deeper");
    fs::create_directories(dir / "Desktop" / "archive");
    writeRecording(dir / "Desktop" / "patients" / "p.ECG", startingAt(2024, 5, 14, 9, 30, 0));
    fs::create_directories(dir / "home" / "docs");

    QSignalSpy listed(trees.get(), &FileBrowserTrees::recordsListed);
    // With no record open, filling the explorer also lists the last record's place, so the test
    // waits for that listing.
    trees->FillExplorerTree();
    ASSERT_TRUE(waitForListing(listed)) << "no record open: the last record's place is listed";

    ASSERT_EQ(explorer.topLevelItemCount(), 1);
    QTreeWidgetItem* top = explorer.topLevelItem(0);
    EXPECT_EQ(top->text(0), "Computer");
    ASSERT_GE(top->childCount(), 2);
    // The top item's children come in a fixed order: Desktop, then the home shown by its full
    // path, then the file system root.
    QTreeWidgetItem* desktop = top->child(0);
    EXPECT_EQ(desktop->text(0), "Desktop");
    EXPECT_EQ(top->child(1)->text(0).toStdString(), (dir / "home").string());
    EXPECT_EQ(texts(top->child(1)), QStringList{"docs"});
    // The Desktop's children are sorted by name, and only their first level is loaded.
    EXPECT_EQ(texts(desktop), (QStringList{"archive", "patients"}));
    ASSERT_GE(top->childCount(), 3);
    EXPECT_EQ(top->child(2)->text(0), "/") << "folders outside the home are reached from the root";
    EXPECT_TRUE(texts(top->child(2)).contains("tmp"));
    QTreeWidgetItem* patients = desktop->child(1);
    EXPECT_EQ(patients->childCount(), 0) << "deeper levels wait for their first selection";

    QSignalSpy listedAgain(trees.get(), &FileBrowserTrees::recordsListed);
    // Selecting a folder loads its next level at once, expands it, and starts a records listing
    // for that folder.
    explorer.setCurrentItem(patients);
    EXPECT_EQ(texts(patients), QStringList{"ann"});
    EXPECT_TRUE(patients->isExpanded());
    EXPECT_EQ(patients->child(0)->childCount(), 0);
    ASSERT_TRUE(waitForListing(listedAgain));
    EXPECT_EQ(listedAgain.at(0).at(0).toString().toStdString(), (dir / "Desktop" / "patients").string());
    EXPECT_EQ(texts(root()), QStringList{"2024"});

    // Expanding a folder loads its children too, once.
    patients->child(0)->setExpanded(true);
    patients->child(0)->setExpanded(false);
    patients->child(0)->setExpanded(true);
    // Expanding, collapsing and expanding again still leaves a single child, because the children
    // are loaded only once.
    EXPECT_EQ(texts(patients->child(0)), QStringList{"deeper"});

    // A switch of language at run time re-texts the root and the desktop.
    app.SwitchLanguage(kLanguageChinese);
    // retext is called after SwitchLanguage so that items already built take the new dictionary's
    // texts.
    trees->retext();
    EXPECT_EQ(top->text(0).toStdString(), app.textUtf8("explorerTree.root"));
    EXPECT_EQ(desktop->text(0), QStringLiteral("桌面"));
}

TEST_F(FileTrees, ANarrowRecordsTreeScrollsRatherThanCutTheNames)
{
    writeRecording(dir / "recs" / "a-rather-long-recording-name-1.ECG", startingAt(2014, 3, 5, 9, 0, 0));
    writeRecording(dir / "recs" / "a-rather-long-recording-name-2.ECG", startingAt(2014, 3, 5, 9, 0, 0));
    // At 150 px wide, these long names at day depth do not fit.
    records.resize(150, 200);
    records.show();
    QSignalSpy listed(trees.get(), &FileBrowserTrees::recordsListed);
    trees->FillRecordsTree(dir / "recs");
    ASSERT_TRUE(waitForListing(listed));
    // Expands down to the day so that the recording item is laid out and visualItemRect gives its
    // real place.
    root()->child(0)->setExpanded(true);
    root()->child(0)->child(0)->setExpanded(true);
    QTreeWidgetItem* day = root()->child(0)->child(0)->child(0);
    day->setExpanded(true);
    const QRect item = records.visualItemRect(day->child(0));
    const int textWidth = records.fontMetrics().horizontalAdvance(day->child(0)->text(0));
    // The column must reach past the indented start of the item by at least the width of its text,
    // and the horizontal scroll bar must have range to reach it.
    EXPECT_GE(records.columnWidth(0) - item.left(), textWidth) << "the item's text is cut";
    EXPECT_GT(records.horizontalScrollBar()->maximum(), 0);
}

// Places a CMouMseTreeCtrl in an 800 by 600 window with a wide and a narrow rectangle, and takes
// the cursor from the cursor field, so tests decide where the mouse seems to be without moving the
// real pointer.
class ExplorerWidening : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        tree = new CMouMseTreeCtrl(&window);
        tree->setRectangles(wide, narrow);
        tree->setDelays(1, 60);
        tree->setCursorSource([this] { return window.mapToGlobal(cursor); });
        window.show();
    }

    // Enter and Leave events are sent straight to the tree, so the outcome does not depend on the
    // real pointer.
    void enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(window.mapToGlobal(QPoint(5, 5))));
        QApplication::sendEvent(tree, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(tree, &event);
    }

    QApplication& qt = test::testApplication();
    // Both rectangles share their top-left corner and height and differ only in width, 500 against
    // 150.
    const QRect wide{10, 10, 500, 300};
    const QRect narrow{10, 10, 150, 300};
    QWidget window;
    CMouMseTreeCtrl* tree = nullptr;
    // (600, 500) lies outside the wide rectangle, which spans x 10 to 509 and y 10 to 309.
    QPoint cursor{600, 500};
};

TEST_F(ExplorerWidening, WidensOnRestAndNarrowsAfterTheMouseStaysAway)
{
    EXPECT_EQ(tree->geometry(), narrow);
    enter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->isWide(); }, 5000));
    EXPECT_EQ(tree->geometry(), wide);

    // Leaving and coming back within the delay keeps it wide.
    leave();
    // (400, 100) lies inside the wide rectangle but to the right of the narrow one, which ends at
    // x 159.
    cursor = QPoint(400, 100);
    enter();
    QTest::qWait(120);
    EXPECT_EQ(tree->geometry(), wide);

    // The mouse is still over the wide tree when the delay ends: it stays wide.
    leave();
    // The cursor is still at (400, 100) when the delay ends, so the tree stays wide.
    QTest::qWait(120);
    EXPECT_EQ(tree->geometry(), wide);

    // The cursor moves outside before the leave, so the delay ends with the mouse away.
    cursor = QPoint(600, 500);
    leave();
    EXPECT_EQ(tree->geometry(), wide) << "nothing happens before the delay";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tree->isWide(); }, 5000));
    EXPECT_EQ(tree->geometry(), narrow);
}

TEST_F(ExplorerWidening, ScrollingWidensAtOnce)
{
    // 200 items overflow the tree so that the vertical scroll bar gets range; its layout settles
    // later, so the test waits with qWaitFor.
    for (int i = 0; i < 200; ++i)
        new QTreeWidgetItem(tree, QStringList(QString::number(i)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->verticalScrollBar()->maximum() > 10; }, 5000));
    EXPECT_FALSE(tree->isWide());
    // setValue widens the tree synchronously, so no wait is needed before the checks.
    tree->verticalScrollBar()->setValue(10);
    EXPECT_TRUE(tree->isWide());
    EXPECT_EQ(tree->geometry(), wide);
}

}  // namespace
}  // namespace mirvale
