#pragma once
// Small pieces of the main window's look: the content widget that hears the clicks on the
// window itself, the drawn icons of the page and print buttons, and the colours of the advice.

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

namespace mirvale {

// Receives the clicks that land on the window itself: its background, its labels, disabled
// controls and the drawing areas (which pass their clicks on).
class DialogContent : public QWidget {
public:
    using ClickHandler = std::function<void(QPoint, Qt::MouseButton)>;
    DialogContent(QWidget* parent, ClickHandler onClick) : QWidget(parent), onClick_(std::move(onClick)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ClickHandler onClick_;
};

// Small drawn icons for the page and print buttons: '<' and '>' page, anything else prints.
QIcon drawnIcon(char kind);

// The background and text colours of the advice and of the warning under it for the rhythm
// class found (0 when the analysis did not run); none keeps the window's colours.
std::optional<std::pair<QColor, QColor>> adviceColours(int rhythmClass, bool manyClusters);

}  // namespace mirvale
