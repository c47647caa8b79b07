// The report commands on their own: what is refused without a record, where the PNG report is
// proposed and written, which help file is opened, and a desktop that cannot open a file.

#include "app/report_actions.h"
#include "display/display_model.h"
#include "record/ecg_record.h"

#include "synth.h"
#include "window_part_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

// A program home with a record open in a display model, and a PATH whose xdg-open finds no
// application for any file (as it does without a viewer) for as long as the fixture lives.
struct Reports : test::AppInTempHome {
    EcgRecord record;
    DisplayModel model{DisplayLayout{}, [this](std::string_view key) { return app.textUtf8(key); },
                       "1.0.0.0"};
    QWidget window;
    QString suggested;
    QString chosen;
    ReportActions reports{app, model, record, 2, &window, [this](const QString& s) {
                              suggested = s;
                              return chosen;
                          }};
    QSignalSpy warnings{&reports, &ReportActions::warning};
    QSignalSpy finished{&reports, &ReportActions::finished};
    QByteArray path = qgetenv("PATH");

    explicit Reports(int language = kLanguageEnglish) : AppInTempHome(language)
    {
        const auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        test::writeFileBytes(bin / "xdg-open", std::vector<std::uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n',
                                                                         'e', 'x', 'i', 't', ' ', '3', '\n'});
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(bin.string()));
    }
    ~Reports() { qputenv("PATH", path); }
    void open()
    {
        SynthOptions options;
        options.seconds = 60;
        test::writeFileBytes(dir / "rec.ECG", synthesise(options).fileBytes);
        ASSERT_TRUE(record.openRecord(dir / "rec.ECG"));
        model.openRecord(record);
        model.paintPass();
    }
    QString text(const char* key) const { return QString::fromStdString(app.textUtf8(key)); }
    QString warning(int i) const { return warnings.at(i).at(0).toString(); }
};

TEST(ReportActions, WithoutARecordNothingIsMadeAndTheUserIsTold)
{
    Reports r;
    r.reports.savePngReport();
    r.reports.printReport();
    ASSERT_EQ(r.warnings.count(), 2);
    EXPECT_EQ(r.warning(0), r.text("openWave"));
    EXPECT_EQ(r.warning(1), r.text("openWave"));
    EXPECT_TRUE(r.suggested.isEmpty()) << "a file was asked for without a record";
    EXPECT_EQ(r.finished.count(), 2);
}

// The PNG report is proposed under the record's name, written where the user chose and handed
// to the desktop, whose failure to open it is reported; giving up writes nothing.
TEST(ReportActions, ThePngReportIsWrittenWhereChosenAndHandedToTheDesktop)
{
    Reports r;
    r.open();
    r.reports.savePngReport();
    EXPECT_EQ(r.suggested.toStdString(), (r.dir / "rec.png").string());
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_EQ(r.finished.count(), 1);

    r.chosen = QString::fromStdString((r.dir / "report.png").string());
    r.reports.savePngReport();
    EXPECT_TRUE(std::filesystem::file_size(r.dir / "report.png") > 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.warnings.isEmpty(); }, 10000));
    EXPECT_EQ(r.warning(0), r.text("cannotOpenFile") + r.chosen);
    EXPECT_EQ(r.finished.count(), 2);

    r.warnings.clear();
    r.chosen = QString::fromStdString((r.dir / "missing" / "report.png").string());
    r.reports.savePngReport();
    ASSERT_EQ(r.warnings.count(), 1) << "a report that cannot be written is reported";
    EXPECT_FALSE(std::filesystem::exists(r.dir / "missing"));
}

TEST(ReportActions, ThePngReportTakesTheRecordsNameWithItsExtensionReplaced)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/data/rec.ECG", "/data/rec.png"}, {"/data/rec.ecg", "/data/rec.png"}, {"/data/a.b.ECG", "/data/a.b.png"}, {"abc", ".png"}};
    for (const auto& [record, png] : cases)
        EXPECT_EQ(suggestedPngReport(record), png) << record;
}

// The help file in the language shown goes to the desktop; missing, it is reported as lost. The
// home holds only the English file; the Chinese one is found in the build's data when the help
// documents were built there, else nowhere.
TEST(ReportActions, HelpOpensTheFileOfTheLanguageShown)
{
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        SCOPED_TRACE(language);
        Reports r(language);
        test::writeFileBytes(r.dir / "Mirvale_EN.pdf", {'%', 'P', 'D', 'F'});
        const std::filesystem::path expected =
            language == kLanguageEnglish ? r.dir / "Mirvale_EN.pdf" : r.app.home().resource("Mirvale_CN.pdf");
        r.reports.showHelp();
        if (std::filesystem::exists(expected)) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !r.warnings.isEmpty(); }, 10000));
            EXPECT_EQ(r.warning(0).toStdString(), r.app.textUtf8("cannotOpenFile") + expected.string());
        } else {
            ASSERT_EQ(r.warnings.count(), 1);
            EXPECT_EQ(r.warning(0), r.text("helpLost"));
        }
    }
}

}  // namespace
}  // namespace mirvale
