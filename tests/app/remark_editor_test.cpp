// The remark editor on its own controls and a record on disk: what reaches the file, what is
// shown, and when the focus is handed back.

#include "app/remark_editor.h"
#include "record/ecg_record.h"
#include "record/record_file.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "synth.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

struct Remark {
    test::TempDir dir;
    std::filesystem::path file = dir / "rec.ECG";
    EcgRecord record;
    QWidget host;
    QLineEdit* editor = new QLineEdit(&host);
    QLineEdit* saved = new QLineEdit(&host);
    QPushButton* tick = new QPushButton(&host);
    QLineEdit* elsewhere = new QLineEdit(&host);
    RemarkEditor remark{record, editor, saved, tick};
    QSignalSpy closed{&remark, &RemarkEditor::closed};

    explicit Remark(const std::string& patientId = "")
    {
        test::testApplication();
        auto* box = new QVBoxLayout(&host);
        for (QWidget* w : {static_cast<QWidget*>(editor), static_cast<QWidget*>(saved), static_cast<QWidget*>(tick),
                           static_cast<QWidget*>(elsewhere)})
            box->addWidget(w);
        SynthOptions options;
        options.seconds = 60;
        options.patientId = patientId;
        test::writeFileBytes(file, synthesise(options).fileBytes);
        EXPECT_TRUE(record.openRecord(file));
        remark.showRemark(record.remark);
    }
    std::string stored() const { return remarkText(*readHeader(file)); }
    bool editing() const { return editor->isVisibleTo(&host); }
};

TEST(RemarkEditor, EnterStoresWhatWasTypedAndEscapePutsTheStoredRemarkBack)
{
    Remark r;
    EXPECT_FALSE(r.editing());
    EXPECT_FALSE(r.tick->isVisibleTo(&r.host));
    r.remark.start();
    EXPECT_TRUE(r.editing());
    EXPECT_TRUE(r.tick->isVisibleTo(&r.host));
    EXPECT_FALSE(r.saved->isVisibleTo(&r.host));
    QTest::keyClicks(r.editor, QStringLiteral("after the stairs"));
    QTest::keyClick(r.editor, Qt::Key_Return);
    EXPECT_EQ(r.stored(), "after the stairs");
    EXPECT_EQ(r.saved->text(), QStringLiteral("after the stairs"));
    EXPECT_FALSE(r.editing());
    EXPECT_FALSE(r.tick->isVisibleTo(&r.host));
    EXPECT_EQ(r.closed.count(), 1);

    r.remark.start();
    QTest::keyClicks(r.editor, QStringLiteral(" and more"));
    QTest::keyClick(r.editor, Qt::Key_Escape);
    EXPECT_EQ(r.stored(), "after the stairs");
    EXPECT_EQ(r.editor->text(), QStringLiteral("after the stairs"));
    EXPECT_EQ(r.saved->text(), QStringLiteral("after the stairs"));
    EXPECT_FALSE(r.editing());
    EXPECT_FALSE(r.tick->isVisibleTo(&r.host));
    EXPECT_EQ(r.closed.count(), 2);
}

// Leaving the editor for another control shows the stored remark again but keeps the tick,
// which then stores what was typed; a click elsewhere (cancel) takes the tick away.
TEST(RemarkEditor, TheTickStoresWhatWasTypedAfterTheEditorLostTheFocus)
{
    Remark r;
    r.host.show();
    r.host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&r.host));
    r.remark.start();
    QTest::keyClicks(r.editor, QStringLiteral("second"));
    r.elsewhere->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.editing(); }, 5000));
    EXPECT_TRUE(r.tick->isVisibleTo(&r.host));
    EXPECT_EQ(r.saved->text(), QString());
    EXPECT_EQ(r.stored(), "");
    QTest::mouseClick(r.tick, Qt::LeftButton);
    EXPECT_EQ(r.stored(), "second");
    EXPECT_EQ(r.saved->text(), QStringLiteral("second"));
    EXPECT_FALSE(r.tick->isVisibleTo(&r.host));

    r.remark.start();
    r.editor->setText(QStringLiteral("third"));
    r.remark.cancel();
    EXPECT_FALSE(r.editing());
    EXPECT_FALSE(r.tick->isVisibleTo(&r.host));
    EXPECT_EQ(r.editor->text(), QStringLiteral("second"));
    EXPECT_EQ(r.stored(), "second");
}

// The record keeps 48 bytes of remark in code page 936 with a patient number, 49 without; the
// editor takes no character that would not be stored.
TEST(RemarkEditor, TypingStopsAtWhatTheRecordStores)
{
    struct Case {
        const char* patientId;
        QString typed;
        int accepted;
    };
    const Case cases[] = {
        {"", QString(60, QChar('x')), 49},
        {"AB12345", QString(49, QChar('x')), 48},
        {"AB12345", QString(25, QChar(0x5FC3)), 24},  // two bytes each
    };
    for (const Case& c : cases) {
        Remark r(c.patientId);
        r.remark.start();
        for (const QChar ch : c.typed)
            r.editor->insert(QString(ch));
        EXPECT_EQ(r.editor->text().size(), c.accepted) << c.patientId;
        r.remark.confirm();
        EXPECT_EQ(QString::fromStdString(r.stored()), c.typed.left(c.accepted)) << c.patientId;
    }
}

// Without an open record the tick stores nothing and closes the editor all the same.
TEST(RemarkEditor, NothingIsStoredWithoutAnOpenRecord)
{
    Remark r;
    r.record.closeRecord();
    r.remark.showRemark({});
    r.remark.start();
    r.editor->setText(QStringLiteral("lost"));
    QTest::mouseClick(r.tick, Qt::LeftButton);
    EXPECT_EQ(r.stored(), "");
    EXPECT_EQ(r.saved->text(), QString());
    EXPECT_FALSE(r.editing());
    EXPECT_EQ(r.closed.count(), 1);
}

}  // namespace
}  // namespace mirvale
