// The transfer list shows each transfer's progress twice (as a number and as a bar drawn from it),
// its texts from the dictionary and its contact column named for the peer.

#include "chat/ui/transfer_list.h"

#include "chat/contact.h"
#include "common/qt_test_app.h"
#include "session_probe.h"

#include <QPaintEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace mirvale::test {
namespace {

// The parts of a widget that were painted since the watch began.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion painted;
};

TEST(TransferList, TheBarIsRepaintedWhenItsPercentageChanges)
{
    testApplication();
    CListCtrlEx list([](std::string_view key) { return std::string(key); }, nullptr);
    list.resize(600, 200);
    list.addTransfer(7, "doctor", "a.ECG", 240'000, true);
    list.addTransfer(8, "doctor", "b.ECG", 2'048, false);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QCoreApplication::processEvents();

    const int row = list.rowOf(7);
    ASSERT_GE(row, 0);
    const QRect bar = list.visualRect(list.model()->index(row, CListCtrlEx::kProgressColumn));
    PaintWatch watch(list.viewport());
    list.setPercent(7, 40);
    // Nothing else repaints the list while it waits.
    EXPECT_TRUE(waitUntil([&] { return watch.painted.contains(bar); }, 2000));
    EXPECT_EQ(list.topLevelItem(row)->text(0), QStringLiteral("40%"));
    EXPECT_EQ(list.topLevelItem(list.rowOf(8))->text(0), QStringLiteral("0%"));
}

TEST(TransferList, EveryTextIsADictionaryTextAndThePeerColumnIsNamedForThePeer)
{
    testApplication();
    // Keys stand for their texts: a text that is not looked up shows as itself.
    CListCtrlEx list([](std::string_view key) { return "[" + std::string(key) + "]"; }, nullptr);
    list.addTransfer(1, "Alice", "a.ECG", 2'048, true);
    list.addTransfer(2, "Alice", "b.ECG", 2'048, false);
    QStringList header;
    for (int column = 0; column < list.columnCount(); ++column)
        header << list.headerItem()->text(column);
    EXPECT_EQ(header.join(QLatin1Char(',')),
              QStringLiteral("[percent],[progress],[doctor],[wave],[length],[transferType]"));
    EXPECT_EQ(list.topLevelItem(list.rowOf(1))->text(5), QStringLiteral("[receive]"));
    EXPECT_EQ(list.topLevelItem(list.rowOf(2))->text(5), QStringLiteral("[send]"));

    const struct {
        int ownRole;
        const char* peerColumn;
    } cases[] = {{kDoctor, "[patient]"}, {kPatient, "[doctor]"}, {kUndetermined, "[doctor]"}, {kDoctor, "[patient]"}};
    for (const auto& c : cases) {
        list.showOwnRole(c.ownRole);
        EXPECT_EQ(list.headerItem()->text(CListCtrlEx::kPeerColumn), QString::fromLatin1(c.peerColumn)) << c.ownRole;
    }
}

// A failed transfer's row says why instead of its percentage, keeps its bar where it stopped,
// and progress that was still on its way does not bring the percentage back.
TEST(TransferList, AFailedRowShowsItsStatusAndKeepsItsBar)
{
    testApplication();
    CListCtrlEx list([](std::string_view key) { return std::string(key); }, nullptr);
    list.resize(600, 200);
    list.addTransfer(3, "doctor", "a.ECG", 240'000, false);
    list.addTransfer(4, "doctor", "b.ECG", 240'000, false);
    list.setPercent(3, 40);
    list.setPercent(4, 40);
    list.setFailed(3, QStringLiteral("Declined"));
    list.setPercent(3, 41);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    QTreeWidgetItem* failed = list.topLevelItem(list.rowOf(3));
    EXPECT_EQ(failed->text(0), QStringLiteral("Declined"));
    EXPECT_EQ(failed->toolTip(0), QStringLiteral("Declined"));
    EXPECT_EQ(list.topLevelItem(list.rowOf(4))->text(0), QStringLiteral("40%"));
    // Both bars stand at 40%: the failed row's is drawn as the other's.
    const auto barOf = [&](int id) {
        const QRect rect = list.visualRect(list.model()->index(list.rowOf(id), CListCtrlEx::kProgressColumn));
        return list.viewport()->grab(rect).toImage();
    };
    EXPECT_EQ(barOf(3), barOf(4));
    list.setFailed(99, QStringLiteral("Failed"));  // no such row: nothing happens
    EXPECT_EQ(list.topLevelItemCount(), 2);
}

}  // namespace
}  // namespace mirvale::test
