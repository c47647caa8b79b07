// The main window showing a recording of another format: offered by the Open dialog, read on a
// worker, shown read-only with its channel as the lead and both rates, and never written.

#include "app/control_id.h"
#include "app/configuration.h"
#include "app/mirvale_app.h"
#include "app/mirvale_dlg.h"
#include "app/program_home.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "formats/formats_fixture.h"
#include "synth.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <fstream>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Points the program home at the temporary folder through a lookup that answers only MIRVALE_HOME,
// and uses the build's data folder.
ProgramHome homeIn(const test::TempDir& dir)
{
    const std::string home = dir.path().string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

// dir is declared first because app's initializer reads it; the comma expression makes sure the
// test QApplication exists before the app is built.
struct Window {
    test::TempDir dir;
    CMirvaleApp app;
    CMirvaleDlg dlg;

    explicit Window(int language = kLanguageEnglish)
        : app((test::testApplication(), homeIn(dir)), language, {}),
          dlg(app, BatchOptions{}, 1920, 1040, 1080, QStringLiteral("1.0.0.0"))
    {
    }
    // Controls are found by the object name c followed by their ControlId number.
    QString labelText(ControlId id) const { return dlg.findChild<QLabel*>(QStringLiteral("c%1").arg(int(id)))->text(); }
    std::string text(const char* key) const { return app.textUtf8(key); }
};

// A 70 s two-lead WFDB record at 360 per second, lead II first, with a start date.
fs::path twoLeadRecord(const fs::path& dir)
{
    // The samples are synthesised at 400 per second but written as a 360 per second record: 360
    // times 70 gives 25200 samples, which make 70 s.
    SynthOptions options;
    options.seconds = 70;
    options.sampleRate = 400;
    const SynthRecording recording = synthesise(options);
    test::WfdbSignal lead2;
    lead2.description = "II";
    lead2.format = 16;
    lead2.gain = "10000/mV";
    lead2.digital.assign(recording.samples.begin(), recording.samples.begin() + 360 * 70);
    test::WfdbSignal v5 = lead2;
    v5.description = "V5";
    // V5 is lead II with every sample negated, so the two channels differ.
    for (int& v : v5.digital)
        v = -v;
    return test::writeWfdb(dir, "two", 360, {lead2, v5}, " 08:15:00 14/05/2024");
}

// Answers the channel choice with `row` when it shows.
class ChannelAnswer {
public:
    // Polls the active modal widget every 10 ms and answers only the dialog named channelChoice,
    // so the timer can run for the whole test without touching other dialogs.
    explicit ChannelAnswer(int row)
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, row] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "channelChoice")
                return;
            dialog->findChild<QListWidget*>("channels")->setCurrentRow(row);
            ++answered;
            dialog->accept();
        });
        timer_.start();
    }
    int answered = 0;

private:
    QTimer timer_;
};

TEST(ImportedWindow, ShownReadOnlyWithItsChannelAndBothRates)
{
    Window w;
    const test::TempDir records;
    const fs::path hea = twoLeadRecord(records.path());
    const auto header = test::readFileBytes(hea);
    const auto data = test::readFileBytes(records / "two.dat");

    // Row 1 chooses the second channel, V5, which the lead label must then show.
    ChannelAnswer answer(1);
    ASSERT_TRUE(w.dlg.openChosenRecord(hea));
    // The record is read on a worker after openChosenRecord returns, so the test waits until the
    // model holds it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.dlg.record().isOpen && w.dlg.record().path == hea; }, 20000));
    EXPECT_EQ(answer.answered, 1);
    const EcgRecord& record = w.dlg.record();
    EXPECT_TRUE(record.readOnly);
    EXPECT_EQ(record.sourceFormat, "WFDB");
    EXPECT_EQ(record.sampleRate, 400);
    EXPECT_EQ(w.labelText(ControlId::Lead).toStdString(), w.text("lead") + "V5");
    // The label shows the file's rate of 360 followed by the record's rate of 400.
    EXPECT_EQ(w.labelText(ControlId::SampleRate).toStdString(), w.text("sampleRate") + "360\u2192400sps");
    EXPECT_EQ(w.labelText(ControlId::RecordDateTime).toStdString(), w.text("recordDateTime") + "2024-05-14 08:15:00 ");
    EXPECT_TRUE(w.dlg.model().paint().ran);
    EXPECT_TRUE(w.dlg.windowTitle().endsWith(QString::fromStdString(hea.string())));

    // A click on the remark starts no editing; paging and closing store nothing.
    const ControlRect& remark = w.dlg.layout().remarkRect;
    // Clicks 10 px inside the corner of the remark area.
    QTest::mouseClick(w.dlg.content(), Qt::LeftButton, {}, QPoint(remark.x + 10, remark.y + 10));
    EXPECT_FALSE(w.dlg.findChild<QLineEdit*>(QStringLiteral("c%1").arg(int(ControlId::RemarkEdit)))->isVisibleTo(&w.dlg));
    QTest::mouseClick(w.dlg.findChild<QWidget*>(QStringLiteral("c%1").arg(int(ControlId::NextPage))), Qt::LeftButton);
    EXPECT_GT(w.dlg.model().cursor().firstSample(), 0);
    w.dlg.close();
    // Only the two source files remain, with unchanged bytes, so neither paging nor closing wrote
    // anything.
    EXPECT_EQ(test::filesBelow(records.path()), (std::vector<fs::path>{records / "two.dat", hea}));
    EXPECT_EQ(test::readFileBytes(hea), header);
    EXPECT_EQ(test::readFileBytes(records / "two.dat"), data);
}

TEST(ImportedWindow, AFileThatCannotBeTakenIsRefusedWithItsReason)
{
    Window w;
    const fs::path bad = w.dir / "bad.edf";
    std::ofstream(bad) << "not an EDF file at all, and far too short";
    QStringList texts;
    // The refusal box appears during openChosenRecord, so a timer answers each modal box and keeps
    // its text.
    QTimer boxes;
    boxes.setInterval(10);
    QObject::connect(&boxes, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->accept();
        }
    });
    boxes.start();
    EXPECT_FALSE(w.dlg.openChosenRecord(bad));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0].toStdString(), "'" + bad.string() + "': shorter than the 256 bytes of an EDF header");
    EXPECT_FALSE(w.dlg.record().isOpen && w.dlg.record().path == bad);
}

}  // namespace
}  // namespace mirvale
