/*
 * Moves and resizes the tree between a narrow and a wide rectangle using two single-shot timers.
 * Entering or moving over a narrow tree starts the hover timer, which widens it; leaving a wide
 * tree starts the leave timer, which narrows it only if the cursor is outside the rectangle the
 * tree now occupies. Any vertical scroll widens at once. The rectangles come from setRectangles,
 * and the cursor position comes from a replaceable source, QCursor::pos by default.
 */
#include "app/mou_mse_tree_ctrl.h"

#include <QCursor>
#include <QEnterEvent>
#include <QScrollBar>

namespace mirvale {

CMouMseTreeCtrl::CMouMseTreeCtrl(QWidget* parent) : QTreeWidget(parent), cursor_([] { return QCursor::pos(); })
{
    setHeaderHidden(true);
    setColumnCount(1);
    setMouseTracking(true);
    hoverTimer_.setSingleShot(true);
    leaveTimer_.setSingleShot(true);
    // By default the tree widens 10 ms after the hover timer starts, and the cursor is checked
    // 1000 ms after it leaves.
    setDelays(10, 1000);
    connect(&hoverTimer_, &QTimer::timeout, this, &CMouMseTreeCtrl::widen);
    connect(&leaveTimer_, &QTimer::timeout, this, &CMouMseTreeCtrl::narrowUnlessCursorInside);
    // Scrolling by wheel, keys or the scroll bar shows the wide tree at once.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!wide_)
            widen();
    });
}

void CMouMseTreeCtrl::setRectangles(const QRect& wide, const QRect& narrow)
{
    wideRect_ = wide;
    narrowRect_ = narrow;
    // Re-applies the current state, so a new layout takes effect at once: a wide tree moves to the
    // new wide rectangle, a narrow one to the new narrow one.
    moveTo(wide_ ? wideRect_ : narrowRect_);
}

void CMouMseTreeCtrl::setDelays(int hoverMs, int leaveMs)
{
    hoverTimer_.setInterval(hoverMs);
    leaveTimer_.setInterval(leaveMs);
}

void CMouMseTreeCtrl::setCursorSource(std::function<QPoint()> source)
{
    cursor_ = std::move(source);
}

void CMouMseTreeCtrl::enterEvent(QEnterEvent* event)
{
    leaveTimer_.stop();
    if (!wide_)
        hoverTimer_.start();
    QTreeWidget::enterEvent(event);
}

void CMouMseTreeCtrl::mouseMoveEvent(QMouseEvent* event)
{
    // A running timer is not restarted, so continuous movement cannot postpone widening; the delay
    // counts from the first move, not the last.
    if (!wide_ && !hoverTimer_.isActive())
        hoverTimer_.start();
    QTreeWidget::mouseMoveEvent(event);
}

void CMouMseTreeCtrl::leaveEvent(QEvent* event)
{
    // Leaving before the hover delay ends cancels the widening, so a mouse passing over never
    // widens the tree.
    hoverTimer_.stop();
    if (wide_)
        leaveTimer_.start();
    QTreeWidget::leaveEvent(event);
}

void CMouMseTreeCtrl::widen()
{
    wide_ = true;
    moveTo(wideRect_);
}

void CMouMseTreeCtrl::narrowUnlessCursorInside()
{
    // The source gives global coordinates while target_ is in the parent's, so the point is
    // mapped; a tree without a parent compares the raw point.
    const QPoint cursor = parentWidget() ? parentWidget()->mapFromGlobal(cursor_()) : cursor_();
    if (target_.contains(cursor))
        return;
    wide_ = false;
    moveTo(narrowRect_);
}

void CMouMseTreeCtrl::moveTo(const QRect& target)
{
    target_ = target;
    // An invalid rectangle, as before setRectangles is called, leaves the geometry untouched, but
    // target_ still records it for the containment test.
    if (target.isValid()) {
        setGeometry(target);
        raise();
    }
}

}  // namespace mirvale
