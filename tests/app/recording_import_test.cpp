// Opening a recording of another format for the window, without the window: the channel choice,
// the read on its worker, and the messages for files that cannot be taken.

#include "app/recording_import.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "formats/formats_fixture.h"
#include "window_part_fixture.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <fstream>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Fixture: a program home in a temporary folder for the chosen language, a bare parent window, and
// the import under test. The three callbacks look texts up through the app, store the opened file
// and record in openedFile and opened, and append each failure message to failures. import is
// declared last so that app and window already exist when it is built.
struct Import {
    test::AppInTempHome app;
    QWidget window;
    std::optional<MemoryRecord> opened;
    fs::path openedFile;
    QStringList failures;
    RecordingImport import{&window, [this](const char* key) { return app.app.textUtf8(key); },
                           [this](const fs::path& file, MemoryRecord record) {
                               openedFile = file;
                               opened = std::move(record);
                           },
                           [this](const QString& message) { failures << message; }};

    explicit Import(int language = kLanguageEnglish) : app(language) {}
    // Processes events until the worker has delivered either a record or a failure. It gives up
    // and returns false after 20 s.
    bool settled() { return QTest::qWaitFor([this] { return opened || !failures.isEmpty(); }, 20000); }
};

// One WFDB lead in format 212 at 200 adu per mV, holding 3 s at 360 sps (1080 samples) all at
// level.
test::WfdbSignal lead(const std::string& label, int level)
{
    test::WfdbSignal s;
    s.description = label;
    s.format = 212;
    s.gain = "200(0)/mV";
    s.digital = std::vector<int>(360 * 3, level);
    return s;
}

// Answers the channel choice when it shows: picks `row` and presses OK, or cancels when row < 0.
class ChannelAnswer {
public:
    // Polls every 10 ms, because the channel dialog blocks inside open() and only its own event
    // loop runs this timer. On each tick it skips anything that is not the channelChoice dialog.
    // It records the title and every offered entry, then rejects or selects the row. The row
    // counts the offered entries, not the file's channel numbers.
    explicit ChannelAnswer(int row)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, row] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "channelChoice")
                return;
            auto* list = dialog->findChild<QListWidget*>("channels");
            title = dialog->windowTitle();
            for (int i = 0; i < list->count(); ++i)
                items << list->item(i)->text();
            if (row < 0) {
                dialog->reject();
                return;
            }
            list->setCurrentRow(row);
            dialog->accept();
        });
        timer_.start();
    }
    QString title;
    QStringList items;

private:
    QTimer timer_;
};

// Resp is no ECG lead, so MLII is the only candidate and no dialog appears.
TEST(RecordingImport, OneEcgChannelOpensWithoutAQuestion)
{
    Import w;
    test::TempDir dir;
    // The trailing text is the header's start time and date, which is read back as hour 10 below.
    const fs::path hea = test::writeWfdb(dir.path(), "one", 360, {lead("Resp", 0), lead("MLII", 100)}, " 10:00:00 01/03/2021");
    ASSERT_TRUE(w.import.open(hea));
    ASSERT_TRUE(w.settled());
    ASSERT_TRUE(w.opened) << w.failures.join("; ").toStdString();
    EXPECT_EQ(w.openedFile, hea);
    EXPECT_EQ(w.opened->channelLabel, "MLII");
    EXPECT_EQ(w.opened->formatName, "WFDB");
    // The file's 360 sps is resampled to 400: 1080 samples over 3 s become 1200.
    EXPECT_EQ(w.opened->sampleRate, 400);
    EXPECT_EQ(w.opened->fileSampleRate, 360.0);
    EXPECT_EQ(w.opened->samples.size(), 1200u);
    // At 200 adu per mV, 100 adu is 0.5 mV. It is stored as 5000, which puts 10000 units in one
    // mV.
    EXPECT_EQ(w.opened->samples[600], 5000);  // 100 adu at 200 per mV
    ASSERT_TRUE(w.opened->start);
    EXPECT_EQ(w.opened->start->hour, 10);
}

// Resp is left out of the list, so row 1 is the entry numbered 3 (V5), whose -100 adu reads as
// -5000.
TEST(RecordingImport, SeveralEcgChannelsAreOfferedInBothLanguages)
{
    test::TempDir dir;
    const fs::path hea = test::writeWfdb(dir.path(), "two", 360, {lead("MLII", 100), lead("Resp", 0), lead("V5", -100)});
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        Import w(language);
        ChannelAnswer answer(1);
        ASSERT_TRUE(w.import.open(hea));
        ASSERT_TRUE(w.settled());
        ASSERT_TRUE(w.opened);
        EXPECT_EQ(w.opened->channelLabel, "V5");
        EXPECT_EQ(w.opened->samples[600], -5000);
        EXPECT_EQ(answer.title.toStdString(), w.app.app.textUtf8("chooseChannel"));
        EXPECT_EQ(answer.items, (QStringList{"1  MLII  (360 sps)", "3  V5  (360 sps)"}));
    }
    // Cancelling the choice makes open return false without any failure message. It leaves no read
    // running.
    Import cancelled;
    ChannelAnswer no(-1);
    EXPECT_FALSE(cancelled.import.open(hea));
    EXPECT_FALSE(cancelled.opened);
    EXPECT_TRUE(cancelled.failures.isEmpty());
    EXPECT_FALSE(cancelled.import.busy());
}

// A missing file is refused synchronously, so open returns false at once. A bad gain passes the
// header check; open returns true and the failure arrives from the worker.
TEST(RecordingImport, FilesThatCannotBeTakenAreReported)
{
    test::TempDir dir;
    // The header is refused at once; a gain that makes no sense only once the samples are read.
    const fs::path missing = dir / "missing.edf";
    const fs::path hea = test::writeWfdb(dir.path(), "gain", 360, {lead("MLII", 1)});
    std::string text = test::readTextFile(hea);
    // Replaces the nine-character gain text with a vanishingly small gain.
    text.replace(text.find("200(0)/mV"), 9, "1e-9(0)/mV");
    std::ofstream(hea, std::ios::binary | std::ios::trunc) << text;

    Import w;
    EXPECT_FALSE(w.import.open(missing));
    ASSERT_EQ(w.failures.size(), 1);
    EXPECT_EQ(w.failures[0].toStdString(), "'" + missing.string() + "': no such file");
    w.failures.clear();
    EXPECT_TRUE(w.import.open(hea));
    ASSERT_TRUE(w.settled());
    EXPECT_FALSE(w.opened);
    ASSERT_EQ(w.failures.size(), 1);
    EXPECT_TRUE(w.failures[0].contains("absurd gain")) << w.failures[0].toStdString();
    EXPECT_FALSE(w.import.busy());
}

}  // namespace
}  // namespace mirvale
