#include "app/single_instance.h"

#include "common/qt_test_app.h"
#include "common/test_support.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

using test::TempDir;

// Each test has its own socket, a full path in its own folder.
class SingleInstanceTest : public ::testing::Test {
protected:
    QString name() const { return QString::fromStdString((dir / "instance").string()); }

    QApplication& qt = test::testApplication();
    TempDir dir;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsRecordingToTheFirst)
{
    SingleInstance first(name());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy activated(&first, &SingleInstance::activated);

    struct Case {
        QString argument;
        QString received;
    };
    const QString cwd = QDir::currentPath();
    for (const Case& c : {Case{"/data/rec one.ECG", "/data/rec one.ECG"}, Case{"rel/x.ECG", cwd + "/rel/x.ECG"},
                          Case{"", ""}, Case{"/病人/记录.ECG", "/病人/记录.ECG"}}) {
        activated.clear();
        SingleInstance later(name());
        EXPECT_EQ(later.start(c.argument), SingleInstance::Role::Secondary) << c.argument.toStdString();
        ASSERT_TRUE(activated.wait(5000)) << c.argument.toStdString();
        EXPECT_EQ(activated.at(0).at(0).toString(), c.received);
    }
}

TEST_F(SingleInstanceTest, AnOversizedOrForeignRequestOpensNothing)
{
    SingleInstance first(name());
    ASSERT_EQ(first.start({}), SingleInstance::Role::Primary);
    QSignalSpy activated(&first, &SingleInstance::activated);

    struct Case {
        QByteArray bytes;
        bool activates;
    };
    for (const Case& c : {Case{QByteArray(SingleInstance::kMaxRequestBytes + 10, 'a'), false},
                          Case{QByteArray("/a\0b", 4), true}, Case{"relative", true}}) {
        activated.clear();
        QLocalSocket socket;
        socket.connectToServer(name());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(c.bytes);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        if (c.activates) {
            ASSERT_TRUE(activated.wait(5000));
            EXPECT_EQ(activated.at(0).at(0).toString(), QString()) << "brought to the front, nothing opened";
        } else {
            QTest::qWait(200);
            EXPECT_EQ(activated.count(), 0);
        }
    }
}

TEST_F(SingleInstanceTest, ASocketLeftBehindOrAnEndedFirstDoesNotBlockTheNextStart)
{
    {
        // A regular file where the socket should be: nobody answers there.
        QFile stale(name());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    {
        SingleInstance first(name());
        EXPECT_EQ(first.start({}), SingleInstance::Role::Primary);
        SingleInstance second(name());
        EXPECT_EQ(second.start({}), SingleInstance::Role::Secondary);
    }
    SingleInstance afterwards(name());
    EXPECT_EQ(afterwards.start({}), SingleInstance::Role::Primary);
}

}  // namespace
}  // namespace mirvale
