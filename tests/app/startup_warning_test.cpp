/*
 * Tests the startup agreement: readAgreementText, which reads an agreement file as text line by
 * line, and the ECG_Warnning_Dlg dialog, which CMirvaleApp supplies with texts and a configuration
 * file. Each dialog test builds a CMirvaleApp over a fresh program home in a temporary folder,
 * works the dialog's buttons, check box or keys, and then checks the dialog's result, the bytes of
 * the configuration file and m_startupWarningFlag. In the cases shown, accepting writes the tick
 * as the first four bytes of the file and keeps any bytes after them, while declining creates no
 * file.
 */
#include "app/configuration.h"
#include "app/ecg_warnning_dlg.h"
#include "app/mirvale_app.h"
#include "app/startup_warning.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace mirvale {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;
using Bytes = std::vector<std::uint8_t>;

// A program home in `dir`; with `shipped` the build's resources (dictionaries, agreements) are
// found after it, as in a fresh installation.
ProgramHome homeIn(const TempDir& dir, bool shipped = true)
{
    // The lambda captures home by value, so the pointer c_str() returns stays valid for as long as
    // the ProgramHome keeps the lambda.
    const std::string home = dir.path().string();
    // Only MIRVALE_HOME gets an answer and every other variable looks unset; with shipped false an
    // empty data path is passed, so no shipped agreement can be found.
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, shipped ? std::filesystem::path(MIRVALE_BUILD_DATA_DIR) : std::filesystem::path());
}

TEST(AgreementText, ReadsCodePage936LineByLine)
{
    TempDir dir;
    const auto file = dir / "agreement.txt";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // "\xd0\xad\xd2\xe9" is the word for "agreement" in code page 936.
    for (const Case& c : {Case{"one\ntwo\n", "one\ntwo\n"}, Case{"one\r\ntwo", "one\ntwo\n"},
                          Case{"\xd0\xad\xd2\xe9\r\n\r\nend", "\xe5\x8d\x8f\xe8\xae\xae\n\nend\n"}, Case{"", ""}}) {
        // The same file is rewritten for each case. The expected text turns CRLF into LF and gives
        // the last line a newline ("one\r\ntwo" becomes "one\ntwo\n"), and an empty file gives
        // empty text.
        writeFileBytes(file, Bytes(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(readAgreementText(file), c.text) << c.bytes;
    }
    // A file that does not exist reads as empty text rather than as an error.
    EXPECT_EQ(readAgreementText(dir / "missing.txt"), "");
}

TEST(AgreementText, ShippedFilesExistInBothLanguages)
{
    const std::filesystem::path data = MIRVALE_BUILD_DATA_DIR;
    EXPECT_NE(readAgreementText(data / agreementFileName(kLanguageEnglish)).find("Not a diagnostic device"),
              std::string::npos);
    // The Chinese file is stored in code page 936 and decodes without replacement characters.
    const std::string chinese = readAgreementText(data / agreementFileName(kLanguageChinese));
    EXPECT_NE(chinese.find("不是诊断设备"), std::string::npos);
    EXPECT_EQ(chinese.find("\xef\xbf\xbd"), std::string::npos);
}

class WarningDialog : public ::testing::Test {
protected:
    // Only makes sure the shared application exists before any widget is built.
    void SetUp() override { test::testApplication(); }
};

TEST_F(WarningDialog, ShowsTheAgreementAndTheDictionaryTexts)
{
    struct Case {
        int language;
        QString title;
        QString agreeButton;
        QString inText;
    };
    // For each language the case gives the window title, the agree button's text and a phrase the
    // agreement text must contain.
    for (const Case& c : {Case{kLanguageEnglish, "Software Usage Agreement", "I agree", "Not a diagnostic device"},
                          Case{kLanguageChinese, "软件使用协议", "我同意", "不是诊断设备"}}) {
        TempDir dir;
        // A fresh folder for each language, so nothing written in one round is seen in the next.
        CMirvaleApp app(homeIn(dir), c.language, {});
        ECG_Warnning_Dlg dialog(app);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        auto* agree = dialog.findChild<QPushButton*>("c1");
        ASSERT_NE(agree, nullptr);
        EXPECT_EQ(agree->text(), c.agreeButton);
        // The agree button is the default, so Enter accepts the dialog.
        EXPECT_TRUE(agree->isDefault());
        ASSERT_NE(dialog.findChild<QCheckBox*>("c1021"), nullptr);
        EXPECT_FALSE(dialog.findChild<QCheckBox*>("c1021")->text().isEmpty());
        auto* text = dialog.findChild<QPlainTextEdit*>("c1142");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_TRUE(text->toPlainText().contains(c.inText));
        // Shown before the check because isVisible is false for every widget of a window that was
        // never shown; c1032 must stay hidden even after showing.
        dialog.show();
        EXPECT_FALSE(dialog.findChild<QLabel*>("c1032")->isVisible());
    }
}

TEST_F(WarningDialog, AMissingAgreementLeavesTheTextEmptyAndTheDialogWorking)
{
    TempDir dir;
    // With shipped false there is no agreement file to read.
    CMirvaleApp app(homeIn(dir, false), kLanguageEnglish, {});
    ECG_Warnning_Dlg dialog(app);
    EXPECT_TRUE(dialog.findChild<QPlainTextEdit*>("c1142")->toPlainText().isEmpty());
    dialog.show();
    dialog.findChild<QPushButton*>("c1")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Accepting without a text still writes the four zero bytes of an unticked box.
    EXPECT_EQ(readFileBytes(app.configFile()), (Bytes{0, 0, 0, 0}));
}

TEST_F(WarningDialog, AcceptStoresTheTickOverTheFlagOnly)
{
    struct Case {
        std::optional<Bytes> before;
        bool ticked;
        Bytes after;
    };
    // Cases: no file and ticked gives {1,0,0,0}; an eight-byte file of zeros ticked gives 1 in the
    // first byte only; {1,0,0,0,1,0,0,0} unticked clears the first four bytes and keeps the second
    // four.
    for (const Case& c : {Case{std::nullopt, true, {1, 0, 0, 0}}, Case{std::nullopt, false, {0, 0, 0, 0}},
                          Case{Bytes{0, 0, 0, 0, 0, 0, 0, 0}, true, {1, 0, 0, 0, 0, 0, 0, 0}},
                          Case{Bytes{1, 0, 0, 0, 1, 0, 0, 0}, false, {0, 0, 0, 0, 1, 0, 0, 0}}}) {
        TempDir dir;
        // Only cases with prior bytes write a file; a nullopt case starts with no configuration
        // file.
        if (c.before)
            writeFileBytes(dir / kConfigFileName, *c.before);
        CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
        ECG_Warnning_Dlg dialog(app);
        QSignalSpy declined(&dialog, &ECG_Warnning_Dlg::declined);
        dialog.show();
        dialog.findChild<QCheckBox*>("c1021")->setChecked(c.ticked);
        // A real mouse click, so the dialog is accepted through its button as a user would do it.
        QTest::mouseClick(dialog.findChild<QPushButton*>("c1"), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(declined.count(), 0);
        EXPECT_EQ(readFileBytes(app.configFile()), c.after) << "ticked " << c.ticked;
        EXPECT_EQ(app.m_startupWarningFlag, c.ticked ? 1 : 0);
        // A second CMirvaleApp over the same home must read the stored flag back from the file.
        EXPECT_EQ(CMirvaleApp(homeIn(dir), kLanguageEnglish, {}).m_startupWarningFlag, c.ticked ? 1 : 0)
            << "the next start reads the choice back";
    }
}

TEST_F(WarningDialog, ALanguageSwitchAfterAcceptingKeepsTheChoice)
{
    TempDir dir;
    CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
    ECG_Warnning_Dlg dialog(app);
    dialog.findChild<QCheckBox*>("c1021")->setChecked(true);
    // Accepted directly, without showing the dialog.
    dialog.accept();
    // The language switch writes the configuration file again, and the tick stored by accepting
    // must still be in its first four bytes.
    app.SwitchLanguage(kLanguageChinese);
    EXPECT_EQ(readFileBytes(app.configFile()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WarningDialog, EscapeAndTheCloseBoxDeclineWithoutWriting)
{
    // true closes with the Escape key, false through close(), as the close box does.
    for (const bool escape : {true, false}) {
        TempDir dir;
        CMirvaleApp app(homeIn(dir), kLanguageEnglish, {});
        ECG_Warnning_Dlg dialog(app);
        QSignalSpy declined(&dialog, &ECG_Warnning_Dlg::declined);
        dialog.show();
        dialog.findChild<QCheckBox*>("c1021")->setChecked(true);
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        EXPECT_EQ(declined.count(), 1) << (escape ? "Escape" : "close box");
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // Declining must not even create the configuration file.
        EXPECT_FALSE(std::filesystem::exists(app.configFile()));
    }
}

}  // namespace
}  // namespace mirvale
