#pragma once
// The explorer tree: widens over the side panel while the mouse rests on it and narrows again
// a moment after the mouse has left, unless the mouse came back in the meantime. Timers do the
// waiting, so the window never blocks.

#include <QRect>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace mirvale {

// A QTreeWidget. The name ("mouse-sensing tree control", with its odd spelling) is the dialog's
// own and is kept on purpose, as are the other C-prefixed control classes.
class CMouMseTreeCtrl : public QTreeWidget {
public:
    explicit CMouMseTreeCtrl(QWidget* parent = nullptr);

    // The two geometries in the parent's coordinates, set by the main window's layout.
    void setRectangles(const QRect& wide, const QRect& narrow);
    bool isWide() const { return wide_; }

    // Delays of widening after the mouse came to rest and of narrowing after it left.
    void setDelays(int hoverMs, int leaveMs);
    // Where the mouse is, in global coordinates (QCursor::pos unless replaced).
    void setCursorSource(std::function<QPoint()> source);

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void widen();
    void narrowUnlessCursorInside();
    void moveTo(const QRect& target);

    QRect wideRect_;
    QRect narrowRect_;
    QRect target_;
    bool wide_ = false;
    QTimer hoverTimer_;
    QTimer leaveTimer_;
    std::function<QPoint()> cursor_;
};

}  // namespace mirvale
