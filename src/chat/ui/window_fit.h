#pragma once
// Where a top-level window opens: at the size it asks for, but never larger than the available
// area of the screen it opens on (what the desktop's panels leave of it), and centred in that
// area together with the frame the window system draws around it.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace mirvale {

// The window's own rectangle (without its frame) for a window that asks for `wanted` and is
// framed by `frame`, inside `available`: shrunk where the area is smaller, centred with its frame.
QRect fittedWindowRect(QSize wanted, QRect available, QMargins frame);

// Sizes and centres `window` on the screen it opens on: its owner's, or the primary screen.
// Before the window is first shown its frame is not known: the style's title bar stands in, and
// the window is placed again with the real frame as it shows.
void fitToScreen(QWidget* window, QSize wanted);

}  // namespace mirvale
