// The main window driven as a user drives it, offscreen: opening, paging, gain, speed, language,
// the remark editor, closing with Enter, and a work area too small for the layout.

#include "app/configuration.h"
#include "app/file_browser_trees.h"
#include "app/mirvale_app.h"
#include "app/mirvale_dlg.h"
#include "chat/ui/ecg_login.h"
#include "record/current_record.h"
#include "record/record_file.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "synth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <fstream>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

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

struct Window {
    TempDir dir;
    CMirvaleApp app;
    CMirvaleDlg dlg;

    explicit Window(int workRight = 1920, int workBottom = 1040, int language = kLanguageEnglish)
        : app((test::testApplication(), homeIn(dir)), language, {}),
          dlg(app, BatchOptions{}, workRight, workBottom, workBottom + 40, QStringLiteral("1.0.0.0"))
    {
    }
    template <class T>
    T* find(int id) const
    {
        T* w = dlg.findChild<T*>(QStringLiteral("c%1").arg(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    std::filesystem::path recording(const SynthOptions& options, const std::string& name = "rec.ECG") const
    {
        const auto file = dir / name;
        test::writeFileBytes(file, synthesise(options).fileBytes);
        return file;
    }
    void clickContent(QPoint at) const { QTest::mouseClick(dlg.content(), Qt::LeftButton, {}, at); }
};

SynthOptions minutes(double m)
{
    SynthOptions options;
    options.seconds = 60 * m;
    options.userName = "Ann Lee";
    options.marks = {{3000, 93015}};
    return options;
}

TEST(MainWindow, OpensPagesAndChangesTheDisplay)
{
    Window w;
    const auto file = w.recording(minutes(2));
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    EXPECT_EQ(currentRecordPath(), file);
    EXPECT_EQ(w.find<QLineEdit>(1018)->text(), "Ann Lee");
    EXPECT_EQ(w.find<QLabel>(1044)->text().toStdString(), w.app.textUtf8("currentDisplay") + "09:30:00-09:30:32 ");
    EXPECT_TRUE(w.find<QLabel>(1042)->text().startsWith(QStringLiteral("HR\uFF1A")));
    EXPECT_FALSE(w.find<QPushButton>(1013)->isEnabled());
    EXPECT_TRUE(w.find<QPushButton>(1029)->isEnabled());

    QTest::mouseClick(w.find<QPushButton>(1007), Qt::LeftButton);
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 6400);
    EXPECT_EQ(w.find<QSlider>(1030)->value(), 1);
    EXPECT_TRUE(w.find<QPushButton>(1013)->isEnabled());

    w.find<QSlider>(1030)->setValue(3);  // the last page
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 3 * 6400);
    EXPECT_FALSE(w.find<QPushButton>(1007)->isEnabled());

    w.find<QComboBox>(1014)->setCurrentIndex(0);
    EXPECT_EQ(w.dlg.model().settings().gainCaption, "2.5mm/mV");
    w.find<QComboBox>(1015)->setCurrentIndex(2);
    EXPECT_EQ(w.dlg.model().geometry().samplesPerRow, 800);
    QTest::mouseClick(w.find<QCheckBox>(1045), Qt::LeftButton);
    EXPECT_TRUE(w.dlg.model().settings().powerLineFilterOn);
    QTest::mouseClick(w.find<QPushButton>(1165), Qt::LeftButton);
    EXPECT_EQ(w.find<QPushButton>(1165)->text(), "60Hz");

    QTest::mouseClick(w.find<QPushButton>(1029), Qt::LeftButton);  // the mark at 15 s: first page
    EXPECT_EQ(w.dlg.model().cursor().firstSample(), 0);
    EXPECT_EQ(w.find<QLabel>(1040)->text().toStdString(), w.app.textUtf8("mark") + "1/1");
}

TEST(MainWindow, LanguageSwitchRetextsTheWindow)
{
    Window w;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(minutes(1))));
    EXPECT_EQ(w.find<QPushButton>(1027)->text(), "Open");
    w.find<QComboBox>(1034)->setCurrentIndex(1);
    EXPECT_EQ(w.app.m_language, kLanguageChinese);
    EXPECT_EQ(w.find<QPushButton>(1027)->text(), QStringLiteral("打开"));
    EXPECT_EQ(w.find<QLabel>(1168)->text().toStdString(), w.app.textUtf8(w.dlg.model().paint().verdict.rhythmKey));
    EXPECT_EQ(w.dlg.model().settings().pliStatusText, w.app.textUtf8("removePLI") + ":" + w.app.textUtf8("disable"));
    EXPECT_EQ(test::readFileBytes(w.app.configFile()).size(), 8u);
}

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
    EXPECT_EQ(w.find<QLineEdit>(1186)->text(), "resting, after coffee");
    EXPECT_EQ(remarkText(*readHeader(file)), "resting, after coffee");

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
    EXPECT_EQ(editor->text().size(), 49);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->text().size(), 48);
}

TEST(MainWindow, EnterClosesAndRemembersTheRecord)
{
    Window w;
    const auto file = w.recording(minutes(1));
    w.dlg.show();
    ASSERT_TRUE(w.dlg.OpenRecordFile(file));
    QTest::keyClick(&w.dlg, Qt::Key_Return);
    EXPECT_FALSE(w.dlg.isVisible());
    EXPECT_EQ(readLastRecordPath(w.app.lastRecordFile()), file.string());
}

TEST(MainWindow, AFileThatIsNotARecordLeavesBareCaptions)
{
    Window w;
    ASSERT_TRUE(w.dlg.OpenRecordFile(w.recording(minutes(1))));
    test::writeFileBytes(w.dir / "bad.ECG", std::vector<std::uint8_t>(100, 0));
    EXPECT_FALSE(w.dlg.OpenRecordFile(w.dir / "bad.ECG"));
    EXPECT_EQ(w.find<QLabel>(1037)->text().toStdString(), w.app.textUtf8("total"));
    EXPECT_FALSE(w.find<QPushButton>(1007)->isEnabled());
    EXPECT_FALSE(w.find<QSlider>(1030)->isVisibleTo(&w.dlg));
    EXPECT_EQ(w.find<QLineEdit>(1018)->text(), "");
}

TEST(MainWindow, StartReopensTheLastRecordingElseTheFallback)
{
    {
        Window w;
        const auto last = w.recording(minutes(1), "last.ECG");
        const auto demo = w.recording(minutes(1), "demo.ECG");
        ASSERT_TRUE(writeLastRecordPath(w.app.lastRecordFile(), last.string()));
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
        EXPECT_EQ(w.dlg.record().path, demo);

        // A recording chosen through the trees replaces it.
        const auto other = w.recording(minutes(1), "other.ECG");
        w.dlg.trees().OpenRecordFile(other);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().path == other; }, 10000));
        EXPECT_EQ(currentRecordPath(), other);
    }
}

TEST(MainWindow, SmallWorkAreaScrollsTheWholeLayout)
{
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

}  // namespace
}  // namespace mirvale

namespace mirvale {
namespace {

// A site with an XMPP server and no update server signs in all the same; the login dialog
// offers the user name of the last login and never a stored password.
TEST(MainWindow, LoginButtonOpensTheLoginDialogWhereAChatServerIsSet)
{
    Window w;
    std::ofstream(w.dir / "mirvale.ini") << "[xmpp]\nserver=localhost\n";
    std::ofstream(w.dir / "Config.txt", std::ios::binary) << "m_userName=alice\r\nm_password=";
    w.dlg.startUpdateCheck();
    auto* login = w.dlg.findChild<QPushButton*>(QStringLiteral("c1054"));
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isEnabled());
    login->click();
    ASSERT_NE(w.dlg.loginDialog(), nullptr);
    EXPECT_TRUE(w.dlg.loginDialog()->isVisible());
    EXPECT_EQ(w.dlg.loginDialog()->userNameEdit()->text(), QStringLiteral("alice"));
    EXPECT_TRUE(w.dlg.loginDialog()->passwordEdit()->text().isEmpty());
    w.dlg.loginDialog()->reject();
}

TEST(MainWindow, LoginButtonStaysOffWithoutAnyServer)
{
    Window w;
    w.dlg.startUpdateCheck();
    EXPECT_FALSE(w.dlg.findChild<QPushButton*>(QStringLiteral("c1054"))->isEnabled());
}

}  // namespace
}  // namespace mirvale
