// A modal progress dialog runs the event loop inside setValue, so the worker's last call, which
// closes the dialog, can come while setValue is still on the stack.

#include "app/worker_progress.h"
#include "ui_thread/ui_thread.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace mirvale {
namespace {

TEST(WorkerProgress, AClosingThatArrivesInsideSetValueWaitsUntilItReturns)
{
    QWidget window;
    WorkerProgress progress;
    auto* dialog = new QProgressDialog(QStringLiteral("Working"), QStringLiteral("Cancel"), 0, 100, &window);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    progress.show(dialog);
    progress.setValue(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }));

    const QPointer<QProgressDialog> watched = dialog;
    bool closedInside = false;
    runOnUiThread(&window, [&] {
        progress.close();
        closedInside = true;
        EXPECT_FALSE(watched.isNull()) << "deleted under its own setValue";
        EXPECT_FALSE(watched && watched->isVisible()) << "still shown after its close";
    });
    progress.setValue(50);
    ASSERT_TRUE(closedInside) << "setValue of a modal dialog no longer runs the event loop";
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(progress.dialog(), nullptr);
}

// Outside setValue the dialog goes at once, also when another takes its place.
TEST(WorkerProgress, ADialogClosedOrReplacedGoesAtOnce)
{
    QWidget window;
    WorkerProgress progress;
    const QPointer<QProgressDialog> first = new QProgressDialog(&window);
    progress.show(first);
    const QPointer<QProgressDialog> second = new QProgressDialog(&window);
    progress.show(second);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(progress.dialog(), second.data());
    progress.close();
    EXPECT_TRUE(second.isNull());
    progress.setValue(10);  // nothing to move: no dialog is made
    EXPECT_EQ(window.findChild<QProgressDialog*>(), nullptr);
}

}  // namespace
}  // namespace mirvale
