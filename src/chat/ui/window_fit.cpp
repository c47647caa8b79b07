/*
 * Computes and applies a window's screen-bounded, centred geometry. fittedWindowRect does the
 * arithmetic, and place picks the screen and applies the result. fitToScreen uses the real frame
 * when the window is already visible; otherwise it places with a frame estimated from style
 * metrics and installs a one-shot PlaceOnFirstShow filter that places again with the window
 * system's frame when Show arrives.
 */
#include "chat/ui/window_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace mirvale {

QRect fittedWindowRect(QSize wanted, QRect available, QMargins frame)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // Example: wanted 1200x900, available 1920x1040 at 0,0, frame 8,31,8,8: width min(1200, 1904)
    // is 1200, height min(900, 1001) is 900. The floor of 1 keeps the size valid when the frame
    // exceeds the area.
    const QSize size(std::max(1, std::min(wanted.width(), available.width() - frameWidth)),
                     std::max(1, std::min(wanted.height(), available.height() - frameHeight)));
    // With those numbers the outer corner is ((1920-1200-16)/2, (1040-900-39)/2) = (352, 50).
    const QPoint outerTopLeft(available.x() + (available.width() - size.width() - frameWidth) / 2,
                              available.y() + (available.height() - size.height() - frameHeight) / 2);
    // setGeometry takes the rectangle inside the frame, so the frame's left and top are added:
    // (360, 81).
    return {outerTopLeft + QPoint(frame.left(), frame.top()), size};
}

namespace {

QMargins styleFrame(const QWidget* window)
{
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    // The title bar counts on the top only.
    return {border, title + border, border, border};
}

void place(QWidget* window, QSize wanted, QMargins frame)
{
    const QWidget* owner = window->parentWidget();
    // The owner's screen comes first, so a dialog opens over its owner.
    QScreen* screen = owner ? owner->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // With no screen at all there is no area to fit into, so the window only gets its size.
        window->resize(wanted);
        return;
    }
    window->setGeometry(fittedWindowRect(wanted, screen->availableGeometry(), frame));
}

// Once the window is about to show, its platform window tells the real frame: placed again.
class PlaceOnFirstShow : public QObject {
public:
    PlaceOnFirstShow(QWidget* window, QSize wanted) : QObject(window), wanted_(wanted) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the window this filter belongs to is handled.
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            // Null margins mean the frame is still unknown, so the estimated placement stays.
            if (const QWindow* handle = window->windowHandle(); handle && !handle->frameMargins().isNull())
                place(window, wanted_, handle->frameMargins());
            deleteLater();
        }
        // False lets the Show event go on to the window.
        return false;
    }

private:
    QSize wanted_;
};

}  // namespace

void fitToScreen(QWidget* window, QSize wanted)
{
    const QWindow* handle = window->windowHandle();
    if (handle && handle->isVisible()) {
        place(window, wanted, handle->frameMargins());
        return;
    }
    place(window, wanted, styleFrame(window));
    window->installEventFilter(new PlaceOnFirstShow(window, wanted));
}

}  // namespace mirvale
