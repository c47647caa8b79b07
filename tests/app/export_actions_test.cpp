// The window's export without the window: refused without a record, the file written where the
// user chose with the verdicts in the language shown, a failure reported, and a stop (from the
// progress dialog or a closing window) that leaves nothing behind.

#include "app/export_actions.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include "synth.h"
#include "window_part_fixture.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <edflib.h>
#include <gtest/gtest.h>

#include <memory>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Gathers one export's parts. The model looks texts up through app, and ExportActions reports to
// window. Its chooser records the suggested path and returns chosen, which choose() fills in
// beforehand. Members are built in declaration order, so actions comes after model and window, and
// the spies come after actions, whose address they take.
struct Exporting : test::AppInTempHome {
    EcgRecord record;
    DisplayModel model{DisplayLayout{}, [this](std::string_view key) { return app.textUtf8(key); }, "1.0.0.0"};
    QWidget window;
    QString suggested;
    std::optional<ExportChoice> chosen;
    std::unique_ptr<ExportActions> actions = std::make_unique<ExportActions>(app, model, &window, [this](const QString& s) {
        suggested = s;
        return chosen;
    });
    QSignalSpy warnings{actions.get(), &ExportActions::warning};
    QSignalSpy finished{actions.get(), &ExportActions::finished};

    // AppInTempHome takes the display language, which sets the language of the texts and verdicts.
    explicit Exporting(int language = kLanguageEnglish) : AppInTempHome(language) {}

    void open(double seconds = 64)
    {
        SynthOptions options;
        options.seconds = seconds;
        options.ventricularBeats = {10};   // the first page's verdict: an occasional premature beat
        options.noiseUv = 5;
        // The record is saved as rec.ECG in the temporary home; the suggested export name reuses
        // its stem.
        test::writeFileBytes(dir / "rec.ECG", synthesise(options).fileBytes);
        ASSERT_TRUE(record.openRecord(dir / "rec.ECG"));
        model.openRecord(record);
    }
    void choose(const std::string& name, ExportFormat format, bool annotate)
    {
        chosen = ExportChoice{QString::fromStdString((dir / name).string()), format, annotate};
    }
    // Waits up to 60 seconds for finished to fire; false means the export never ended.
    bool waitForEnd() { return QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000); }
    QString text(const char* key) const { return QString::fromStdString(app.textUtf8(key)); }
};

// Reads every annotation text of an EDF or BDF file through edflib; a file that fails to open
// gives an empty list.
std::vector<std::string> annotationTexts(const fs::path& file)
{
    std::vector<std::string> texts;
    edf_hdr_struct hdr{};
    if (edfopen_file_readonly(file.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS) != 0)
        return texts;
    for (long long i = 0; i < hdr.annotations_in_file; ++i) {
        edf_annotation_struct a{};
        edf_get_annotation(hdr.handle, static_cast<int>(i), &a);
        texts.emplace_back(a.annotation);
    }
    edfclose_file(hdr.handle);
    return texts;
}

TEST(ExportActions, WithoutARecordNothingIsAsked)
{
    Exporting e;
    e.actions->exportRecord();
    ASSERT_EQ(e.warnings.count(), 1);
    EXPECT_EQ(e.warnings.at(0).at(0).toString(), e.text("openWave"));
    // The chooser was never called, so nothing was suggested.
    EXPECT_TRUE(e.suggested.isEmpty());
}

// Written where chosen, the verdicts in the language shown, and a message that says where.
TEST(ExportActions, WritesTheChosenFileWithVerdictsInTheLanguageShown)
{
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        SCOPED_TRACE(language);
        Exporting e(language);
        e.open();
        e.choose("out.edf", ExportFormat::Edf, true);
        e.actions->exportRecord();
        // The suggestion is rec.bdf beside the record, even though EDF is chosen next.
        EXPECT_EQ(e.suggested.toStdString(), (e.dir / "rec.bdf").string());
        ASSERT_TRUE(e.waitForEnd());
        EXPECT_TRUE(e.warnings.isEmpty()) << e.warnings.at(0).at(0).toString().toStdString();
        EXPECT_TRUE(e.finished.at(0).at(0).toBool());
        const QString path = QString::fromStdString((e.dir / "out.edf").string());
        // finished carries success first and the message second; the message begins with
        // exportDone filled in with the chosen path.
        EXPECT_TRUE(e.finished.at(0).at(1).toString().startsWith(e.text("exportDone").arg(path)));
        auto* box = e.window.findChild<QMessageBox*>(QStringLiteral("exportResult"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), e.finished.at(0).at(1).toString());
        EXPECT_EQ(e.window.findChild<QProgressDialog*>(), nullptr) << "the progress stays after the end";

        const auto texts = annotationTexts(e.dir / "out.edf");
        ASSERT_FALSE(texts.empty());
        // The first page's verdict, cut to the 40 bytes an EDF annotation keeps.
        const std::string verdict = e.app.textUtf8("RhythmAnalysis7");
        EXPECT_EQ(verdict.compare(0, texts.front().size(), texts.front()), 0) << texts.front();
        // The kept text must be a prefix of the verdict at least 38 bytes long, or the whole
        // verdict if that is shorter, which lets the cut fall slightly short of 40 bytes.
        EXPECT_GE(texts.front().size(), std::min<std::size_t>(verdict.size(), 38));
    }
}

TEST(ExportActions, AFailureIsReported)
{
    Exporting e;
    e.open(10);
    // The folder named missing is never created, so the write must fail.
    e.choose("missing/out.bdf", ExportFormat::Bdf, false);
    e.actions->exportRecord();
    ASSERT_TRUE(e.waitForEnd());
    EXPECT_FALSE(e.finished.at(0).at(0).toBool());
    ASSERT_EQ(e.warnings.count(), 1);
    const QString warning = e.warnings.at(0).at(0).toString();
    // exportFailed filled with an empty argument gives the text before the path; the warning must
    // begin with it and also name the path.
    EXPECT_TRUE(warning.startsWith(e.text("exportFailed").arg(QString())));
    EXPECT_TRUE(warning.contains(QString::fromStdString((e.dir / "missing" / "out.bdf").string()))) << warning.toStdString();
    EXPECT_EQ(e.window.findChild<QMessageBox*>(QStringLiteral("exportResult")), nullptr);
}

// Stopped from the progress dialog, or by the window going away, the export leaves nothing.
TEST(ExportActions, AStopLeavesNothingBehind)
{
    for (const bool closeWindow : {false, true}) {
        SCOPED_TRACE(closeWindow ? "window closed" : "cancelled");
        Exporting e;
        // A 1800-second record keeps the export running long enough to stop. before is taken after
        // rec.ECG exists, so only files the export adds would make a difference.
        e.open(1800);
        const auto before = test::filesBelow(e.dir.path());
        e.choose("out.bdf", ExportFormat::Bdf, true);
        e.actions->exportRecord();
        ASSERT_TRUE(e.actions->running());
        if (closeWindow) {
            // Destroying ExportActions is how a closing window stops the export here. No wait
            // follows, so the file check runs right after destruction.
            e.actions.reset();
        } else {
            auto* progress = e.window.findChild<QProgressDialog*>(QStringLiteral("exportProgress"));
            ASSERT_NE(progress, nullptr);
            auto* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            cancel->click();
            ASSERT_TRUE(e.waitForEnd());
            EXPECT_FALSE(e.finished.at(0).at(0).toBool());
            EXPECT_TRUE(e.warnings.isEmpty()) << "a stop the user asked for is no failure";
        }
        EXPECT_EQ(test::filesBelow(e.dir.path()), before);
    }
}

}  // namespace
}  // namespace mirvale
