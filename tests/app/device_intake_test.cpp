// The device intake without the window, offscreen: a recorder card that arrives has its new
// recordings archived with the count in the caption, the card firmware question (a newer image
// on the loopback update server, Yes and No), closing while the question is open, a card pulled
// out during the import and an archive that fills up. Then the same card through the real
// window, closed while the question is open.

#include "app/app_settings.h"
#include "app/configuration.h"
#include "app/device_intake.h"
#include "app/mirvale_app.h"
#include "app/mirvale_dlg.h"
#include "device/card_import.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"
#include "../record/record_fixture.h"
#include "http_fixture_server.h"

#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace mirvale {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::filesBelow;
using test::writeFileBytes;

// A card whose identity file names firmware 1.9, and an update server offering `serverVersion`
// of the card image (none when empty).
struct CardBench {
    TempDir dir;
    fs::path card = dir / "card";
    fs::path home = dir / "home";
    std::optional<test::HttpFixtureServer> server;

    explicit CardBench(const std::string& serverVersion = {})
    {
        test::testApplication();
        fs::create_directories(card);
        fs::create_directories(home);
        const std::string sn = std::string(38, 'x') + "1.9";
        writeFileBytes(card / "SN", std::vector<std::uint8_t>(sn.begin(), sn.end()));
        if (!serverVersion.empty()) {
            const fs::path folder = dir / "server/Download/ProductUpdate/Pellora";
            fs::create_directories(folder);
            const std::string version = serverVersion + "\r\n";
            writeFileBytes(folder / "version.txt", std::vector<std::uint8_t>(version.begin(), version.end()));
            writeFileBytes(folder / "Pellora.m1c", {1, 2, 3, 4});
            server.emplace(dir / "server");
        }
    }
    void records(int count, std::int64_t samples = 500)
    {
        for (int i = 0; i < count; ++i) {
            const fs::path file = card / "2014-03" / (std::to_string(10 + i) + ".ECG");
            fs::create_directories(file.parent_path());
            writeFileBytes(file, test::recordBytes(test::cardHeader(3, 5101530 + i), samples));
            test::setLastWriteTime(file, 2014, 3, 5, 12, 0, 0);
        }
    }
    UpdateSettings update() const
    {
        UpdateSettings u;
        if (server) {
            u.host = "127.0.0.1";
            u.port = server->port();
        }
        u.downloadDir = home;
        return u;
    }
    DeviceIntakeSettings settings(const fs::path& archiveDir) const
    {
        DeviceIntakeSettings s;
        s.archiveDir = archiveDir;
        s.cardRoots = {card};
        s.cardFirmwareImage = home / kCardFirmwareFile;
        s.update = update();
        s.home = home;
        return s;
    }
};

// The intake with its texts as "[key]" and the user's part played by the test. The dictionary
// may be switched on the window's thread at any time, so a text looked up on another thread
// is counted as a fault.
struct Intake {
    std::atomic<int> offThreadLookups{0};
    DeviceIntake intake;
    std::vector<std::string> told;
    std::vector<std::string> asked;
    QStringList captions;
    int informationChanges = 0;
    std::optional<ImportResult> ended;

    Intake(DeviceIntakeSettings settings, std::optional<bool> answer)
        : intake(std::move(settings), [this](std::string_view key) {
              if (QThread::currentThread() != QCoreApplication::instance()->thread())
                  ++offThreadLookups;
              return key == "cardFirmwareAsk" ? std::string("card %1, server %2") : "[" + std::string(key) + "]";
          }, nullptr)
    {
        if (answer)  // else the default message box asks
            intake.setPrompts({[this](const QString& t) { told.push_back(t.toStdString()); },
                               [this, yes = *answer](const QString& t) {
                                   asked.push_back(t.toStdString());
                                   return yes;
                               }});
        QObject::connect(&intake, &DeviceIntake::captionChanged, [this](const QString& c) { captions << c; });
        QObject::connect(&intake, &DeviceIntake::informationChanged, [this] { ++informationChanges; });
        QObject::connect(&intake, &DeviceIntake::cardImportEnded, [this](const ImportResult& r) { ended = r; });
    }
    bool waitForImport() { return QTest::qWaitFor([this] { return ended.has_value(); }, 20000); }
};

TEST(DeviceIntake, ACardsNewRecordingsAreArchivedWithTheCountInTheCaption)
{
    CardBench b;  // no update server: the firmware is not looked at
    b.records(2);
    Intake in(b.settings(b.home / "Corvana"), true);
    in.intake.cardArrived();
    ASSERT_TRUE(in.waitForImport());
    EXPECT_EQ(in.ended->status, ImportStatus::Finished);
    EXPECT_EQ(in.ended->count(ImportOutcome::Copied), 2);
    EXPECT_EQ(filesBelow(b.home / "Corvana").size(), 2u);
    EXPECT_TRUE(in.captions.contains(QStringLiteral("Mirvale: [filecount]2"))) << in.captions.join(u'\n').toStdString();
    EXPECT_EQ(in.informationChanges, 1) << "the window shows its record again";
    EXPECT_TRUE(in.told.empty());
    EXPECT_TRUE(in.asked.empty());
    EXPECT_FALSE(in.intake.importRunning());
    EXPECT_EQ(fs::exists(b.card / "SN"), true);

    // A folder without a card starts nothing.
    fs::remove(b.card / "SN");
    in.ended.reset();
    in.intake.cardArrived();
    EXPECT_FALSE(in.intake.importRunning());
}

TEST(DeviceIntake, TheCardFirmwareIsPutOnTheCardOnlyWhenTheUserAgrees)
{
    struct Case {
        const char* server;
        bool yes;
        bool asked;
        bool installed;
    };
    for (const Case& c : {Case{"2.0", true, true, true}, Case{"2.0", false, true, false},
                          Case{"1.9", true, false, false}}) {
        SCOPED_TRACE(std::string(c.server) + (c.yes ? " yes" : " no"));
        CardBench b(c.server);
        ASSERT_NE(b.server->port(), 0);
        b.records(1);
        Intake in(b.settings(b.home / "Corvana"), c.yes);
        in.intake.cardArrived();
        ASSERT_TRUE(in.waitForImport());
        EXPECT_EQ(in.asked, c.asked ? std::vector<std::string>{"card 1.9, server 2.0"} : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(b.card / kCardFirmwareFile), c.installed);
        EXPECT_EQ(fs::exists(b.card / "SN"), !c.installed);
        // The user is told to put the card back once the image is on it; the tell comes from
        // the worker after the question, before the import's end.
        EXPECT_EQ(in.told, c.installed ? std::vector<std::string>{"[updatedevice]"} : std::vector<std::string>{});
        // The recordings are archived whatever the answer.
        EXPECT_EQ(in.ended->status, ImportStatus::Finished);
        EXPECT_EQ(filesBelow(b.home / "Corvana").size(), 1u);
        EXPECT_EQ(in.offThreadLookups, 0) << "a worker read the dictionary";
    }
}

TEST(DeviceIntake, ClosingAnswersTheOpenQuestionAndClosesItsBoxAtOnce)
{
    CardBench b("2.0");
    ASSERT_NE(b.server->port(), 0);
    b.records(1);
    Intake in(b.settings(b.home / "Corvana"), std::nullopt);
    QPointer<QMessageBox> box;
    bool shown = false;
    QObject::connect(&in.intake, &DeviceIntake::questionShown, [&](QMessageBox* question) {
        box = question;
        shown = true;
        QTimer::singleShot(0, &in.intake, [&] { in.intake.close(); });
    });
    bool boxOpenAtTheEnd = false;
    QObject::connect(&in.intake, &DeviceIntake::cardImportEnded, [&](const ImportResult&) {
        boxOpenAtTheEnd = box && box->isVisible();
        if (box)
            box->done(QMessageBox::No);  // never leave the test waiting in the box
    });
    in.intake.cardArrived();
    ASSERT_TRUE(in.waitForImport());
    ASSERT_TRUE(shown) << "the question was not shown";
    EXPECT_FALSE(boxOpenAtTheEnd) << "the question stays open after the intake closed";
    EXPECT_EQ(in.ended->status, ImportStatus::Cancelled);
    EXPECT_FALSE(fs::exists(b.card / kCardFirmwareFile));
    EXPECT_TRUE(fs::exists(b.card / "SN"));
    EXPECT_TRUE(filesBelow(b.home / "Corvana").empty());
    // A card seen after the close starts nothing.
    in.ended.reset();
    in.intake.cardArrived();
    EXPECT_FALSE(in.intake.importRunning());
}

TEST(DeviceIntake, ACardPulledOutDuringTheImportIsToldWithTheCountCopied)
{
    CardBench b;
    b.records(100);
    Intake in(b.settings(b.home / "Corvana"), true);
    // The card goes as soon as the caption says one recording is done; the rest is not reached.
    QObject::connect(&in.intake, &DeviceIntake::captionChanged, [&](const QString& caption) {
        if (caption.endsWith(QStringLiteral("]1")))
            fs::remove_all(b.card);
    });
    in.intake.cardArrived();
    ASSERT_TRUE(in.waitForImport());
    ASSERT_EQ(in.ended->status, ImportStatus::CardRemoved);
    const int copied = in.ended->count(ImportOutcome::Copied);
    EXPECT_GE(copied, 1);
    EXPECT_EQ(in.told, std::vector<std::string>{"[cardRemoved]" + std::to_string(copied)});
    EXPECT_EQ(filesBelow(b.home / "Corvana").size(), static_cast<std::size_t>(copied));
}

TEST(DeviceIntake, AFullArchiveIsToldWithTheCountCopied)
{
    if (!test::mountsHereOrInANamespace())
        return;
    CardBench b;
    const fs::path volume = b.dir / "full";
    fs::create_directories(volume);
    ASSERT_EQ(::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{volume};
    b.records(3, 10000);  // 40 kB each: the first fits, the second does not
    {
        Intake in(b.settings(volume / "Corvana"), true);
        in.intake.cardArrived();
        ASSERT_TRUE(in.waitForImport());
        EXPECT_EQ(in.ended->status, ImportStatus::ArchiveFull);
        EXPECT_EQ(in.told, std::vector<std::string>{"[archiveFull]1"});
    }
}

// ---- through the window ---------------------------------------------------------------------

ProgramHome homeIn(const fs::path& dir)
{
    const std::string home = dir.string();
    return ProgramHome([home](const char* name) { return std::string(name) == "MIRVALE_HOME" ? home.c_str() : nullptr; },
                       {}, MIRVALE_BUILD_DATA_DIR);
}

TEST(CardWindow, ClosingTheWindowWhileTheFirmwareQuestionIsOpenEndsTheImportAtOnce)
{
    CardBench b("2.0");
    ASSERT_NE(b.server->port(), 0);
    b.records(1);
    {
        QSettings ini(QString::fromStdString((b.home / kSettingsFileName).string()), QSettings::IniFormat);
        ini.setValue(QStringLiteral("card/extraRoots"), QString::fromStdString(b.card.string()));
        ini.setValue(QStringLiteral("update/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("update/port"), b.server->port());
    }
    CMirvaleApp app(homeIn(b.home), kLanguageEnglish, [](const std::string&) {});
    auto dlg = std::make_unique<CMirvaleDlg>(app, BatchOptions{}, 1920, 1040, 1080, QStringLiteral("1.0.0.0"));
    DeviceIntake& intake = dlg->deviceIntake();
    QPointer<QMessageBox> box;
    QString question;
    QObject::connect(&intake, &DeviceIntake::questionShown, [&](QMessageBox* shown) {
        box = shown;
        question = shown->text();
        QTimer::singleShot(0, dlg.get(), [&] { dlg->close(); });
    });
    std::optional<ImportStatus> status;
    bool boxOpenAtTheEnd = false;
    QObject::connect(&intake, &DeviceIntake::cardImportEnded, [&](const ImportResult& r) {
        status = r.status;
        boxOpenAtTheEnd = box && box->isVisible();
        if (box)
            box->done(QMessageBox::No);
    });
    dlg->show();
    intake.cardArrived();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, 20000));
    EXPECT_EQ(question, QString::fromStdString(app.textUtf8("cardFirmwareAsk")).arg(QStringLiteral("1.9"), QStringLiteral("2.0")));
    EXPECT_FALSE(boxOpenAtTheEnd);
    EXPECT_EQ(*status, ImportStatus::Cancelled);
    dlg.reset();  // joins the import, which has ended
    EXPECT_TRUE(fs::exists(b.card / "SN"));
    EXPECT_FALSE(fs::exists(b.card / kCardFirmwareFile));
}

}  // namespace
}  // namespace mirvale
