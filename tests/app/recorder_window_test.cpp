// The USB recorder seen from the main window, offscreen, with recorder-sim holding the
// recordings on a socket in a temporary program home: the download into the archive with its
// progress in the caption, the newest recording opened, an empty recorder, a recorder that
// goes away in the middle of a download, and one that sends a stray report.

#include "app/app_settings.h"
#include "app/configuration.h"
#include "app/device_intake.h"
#include "app/mirvale_app.h"
#include "app/mirvale_dlg.h"
#include "device/record_archive.h"
#include "device/ui/recorder_ui.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "synth.h"

#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::TempDir;
using test::filesBelow;

ProgramHome homeIn(const TempDir& dir)
{
    const std::string home = dir.path().string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

std::vector<std::uint8_t> recording(int day, int hour, double seconds = 20)
{
    SynthOptions options;
    options.seconds = seconds;
    options.header = SynthHeader::Raw;
    options.start = {2014, 3, day, hour, 15, 30};
    options.patientId = "A1B2C3D";
    options.userName = "Ann";
    return synthesise(options).fileBytes;
}

// The archive path a recording gets from its first 128 bytes (a shorter one padded with zeros).
fs::path archivePlace(const fs::path& home, std::vector<std::uint8_t> bytes)
{
    bytes.resize(std::max<std::size_t>(bytes.size(), kHeaderSize));
    RecordInfo info = RecordInfo::fromHeader(std::span(bytes).first<kHeaderSize>());
    info.ParseHeader();
    RecordArchive archive(home / kArchiveFolderName);
    archive.scan();
    return archive.GetArchiveNode(info).path;
}

// The samples and marks of a recording: opening it in the window normalises its header.
std::vector<std::uint8_t> afterHeader(std::vector<std::uint8_t> bytes)
{
    bytes.erase(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(kHeaderSize, std::ssize(bytes)));
    return bytes;
}

// A program home whose settings point at a simulator socket, the simulator's recordings
// folder, and the main window once made.
struct RecorderBench {
    TempDir dir;
    fs::path socket = dir / "recorder.sock";
    fs::path recordings = dir / "on-recorder";
    QProcess simulator;
    std::unique_ptr<CMirvaleApp> app;
    std::unique_ptr<CMirvaleDlg> dlg;
    QStringList captions;
    std::vector<std::string> told;
    int connections = 0;

    RecorderBench()
    {
        test::testApplication();
        fs::create_directories(recordings);
        QSettings ini(QString::fromStdString((dir / kSettingsFileName).string()), QSettings::IniFormat);
        ini.setValue(QStringLiteral("recorder/socket"), QString::fromStdString(socket.string()));
    }
    ~RecorderBench()
    {
        dlg.reset();
        stopSimulator();
    }
    void putOnRecorder(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        test::writeFileBytes(recordings / name, bytes);
    }
    void startSimulator(QStringList extra = {})
    {
        fs::remove(socket);
        simulator.start(QStringLiteral(MIRVALE_BIN_DIR "/recorder-sim"),
                        QStringList{QStringLiteral("--socket"), QString::fromStdString(socket.string()),
                                    QStringLiteral("--recordings"), QString::fromStdString(recordings.string())} +
                            extra);
        ASSERT_TRUE(simulator.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([this] { return fs::exists(socket); }, 10000));
    }
    void stopSimulator()
    {
        if (simulator.state() != QProcess::NotRunning) {
            simulator.kill();
            simulator.waitForFinished();
        }
    }
    void openWindow()
    {
        app = std::make_unique<CMirvaleApp>(homeIn(dir), kLanguageEnglish, [](const std::string&) {});
        dlg = std::make_unique<CMirvaleDlg>(*app, BatchOptions{}, 1920, 1040, 1080, QStringLiteral("1.0.0.0"));
        QObject::connect(dlg.get(), &QWidget::windowTitleChanged, [this](const QString& t) { captions << t; });
        dlg->deviceIntake().startRecorderWatch();
        RecorderUi* ui = dlg->deviceIntake().recorderUi();
        ui->setPrompts({[this](QWidget*, const QString& t, bool) { told.push_back(t.toStdString()); },
                        [](QWidget*, const QString&) { return false; }});
        QObject::connect(ui, &RecorderUi::connectionFinished, [this] { ++connections; });
    }
    bool waitForConnections(int n) { return QTest::qWaitFor([&] { return connections >= n; }, 20000); }
    // The window lists the recording's folder before it opens it.
    bool waitForOpened(const fs::path& path)
    {
        return QTest::qWaitFor([&] { return dlg->record().path == path; }, 10000);
    }
    fs::path place(const std::vector<std::uint8_t>& bytes) const { return archivePlace(dir.path(), bytes); }
    fs::path archive() const { return dir / kArchiveFolderName; }
};

TEST(RecorderWindow, NewRecordingsAreArchivedAndTheNewestOpened)
{
    std::vector<std::uint8_t> first = recording(5, 10);
    first.resize(100);
    const std::vector<std::uint8_t> second = recording(5, 11), third = recording(6, 8);
    for (const bool simulatorFirst : {true, false}) {
        SCOPED_TRACE(simulatorFirst ? "recorder plugged in before the start" : "recorder plugged in later");
        RecorderBench b;
        b.putOnRecorder("a.ECG", first);
        b.putOnRecorder("b.ECG", second);
        b.putOnRecorder("c.ECG", third);
        // Archived before, its header changed since (a remark): a download would show as a
        // second file beside it.
        std::vector<std::uint8_t> archivedCopy = second;
        archivedCopy[EcgHeader::kOffsetRemark] = 'x';
        const fs::path archived = b.place(second);
        test::writeFileBytes(archived, archivedCopy);
        if (simulatorFirst)
            b.startSimulator();
        b.openWindow();
        if (!simulatorFirst) {
            ASSERT_TRUE(b.waitForConnections(1)) << "the start finds no recorder";
            b.startSimulator();
        }
        ASSERT_TRUE(b.waitForConnections(simulatorFirst ? 1 : 2));
        EXPECT_TRUE(b.told.empty()) << b.told.front();

        EXPECT_EQ(readFileBytes(b.place(first)), first);
        EXPECT_TRUE(b.waitForOpened(b.place(third)));
        // Its date is the recorder's, not the download's.
        EXPECT_TRUE(b.dlg->findChild<QLabel*>(QStringLiteral("c1036"))->text().contains(QStringLiteral("2014-03-06 08:15:30")))
            << b.dlg->findChild<QLabel*>(QStringLiteral("c1036"))->text().toStdString();
        EXPECT_EQ(afterHeader(readFileBytes(b.place(third))), afterHeader(third));
        EXPECT_EQ(afterHeader(readFileBytes(archived)), afterHeader(archivedCopy)) << "an archived recording stays";
        EXPECT_EQ(filesBelow(b.archive()).size(), 3u);
        const QString progress = QStringLiteral("Recording file: %1, file 2 of 2").arg(QString::fromStdString(b.place(third).string()));
        EXPECT_TRUE(b.captions.contains(progress)) << b.captions.join(u'\n').toStdString();
        EXPECT_FALSE(b.dlg->windowTitle().startsWith(QStringLiteral("Recording file")));
    }
}

TEST(RecorderWindow, AnEmptyRecorderIsTold)
{
    RecorderBench b;
    b.startSimulator();
    b.openWindow();
    ASSERT_TRUE(b.waitForConnections(1));
    EXPECT_EQ(b.told, std::vector<std::string>{b.app->textUtf8("noWaveOnDevice")});
}

TEST(RecorderWindow, ARecorderLostMidDownloadLeavesNothingAndIsDownloadedNextTime)
{
    RecorderBench b;
    const std::vector<std::uint8_t> long1 = recording(7, 9, 240);  // 192 kB, about 3 400 packets
    b.putOnRecorder("a.ECG", long1);
    b.startSimulator({QStringLiteral("--delay-ms"), QStringLiteral("1")});
    b.openWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.captions.isEmpty() && b.captions.back().startsWith("Recording file"); },
                                20000));
    // The window goes on handling events while the recorder is being read.
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 1000));
    EXPECT_TRUE(b.dlg->deviceIntake().recorderUi()->busy());
    b.stopSimulator();
    ASSERT_TRUE(b.waitForConnections(1));
    EXPECT_EQ(b.told, std::vector<std::string>{b.app->textUtf8("recorderLost")});
    EXPECT_TRUE(filesBelow(b.archive()).empty()) << "nothing at the archive path, no temporary file";

    b.startSimulator();
    ASSERT_TRUE(b.waitForConnections(2));
    EXPECT_TRUE(b.waitForOpened(b.place(long1)));
    EXPECT_EQ(afterHeader(readFileBytes(b.place(long1))), afterHeader(long1));
}

// Reports: 1 the version, 2 the count, 3-6 the length and header, 7 the length again, 8 on
// the data packets. A copy of the answer to report 100 arrives after command 101 was sent.
TEST(RecorderWindow, AStrayReportSpoilsNoRecordingAndTheRecordingIsTakenNextTime)
{
    RecorderBench b;
    const std::vector<std::uint8_t> rec = recording(7, 9);
    b.putOnRecorder("a.ECG", rec);
    b.startSimulator({QStringLiteral("--duplicate-at"), QStringLiteral("100")});
    b.openWindow();
    ASSERT_TRUE(b.waitForConnections(1));
    EXPECT_EQ(b.told, std::vector<std::string>{b.app->textUtf8("recordingFail")});
    EXPECT_TRUE(filesBelow(b.archive()).empty()) << "nothing of it archived, no temporary file";

    b.stopSimulator();
    b.startSimulator();
    ASSERT_TRUE(b.waitForConnections(2));
    EXPECT_TRUE(b.waitForOpened(b.place(rec)));
    EXPECT_EQ(afterHeader(readFileBytes(b.place(rec))), afterHeader(rec));
}

}  // namespace
}  // namespace mirvale
