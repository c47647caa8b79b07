/*
 * Builds the main window's small visual pieces: a content widget that forwards each mouse press,
 * with its position and button, to a handler; icons painted into 24-pixel pixmaps; and a lookup
 * from rhythm class to a pair of advice colours.
 */
#include "app/window_widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace mirvale {

void DialogContent::mousePressEvent(QMouseEvent* event)
{
    onClick_(event->position().toPoint(), event->button());
}

QIcon drawnIcon(char kind)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(60, 110, 200));
    // '<' and '>' are the same arrow polygon mirrored about the middle, pointing left and right.
    if (kind == '<') {
        const QPointF arrow[] = {{5, 12}, {15, 4}, {15, 9}, {20, 9}, {20, 15}, {15, 15}, {15, 20}};
        p.drawPolygon(arrow, 7);
    } else if (kind == '>') {
        const QPointF arrow[] = {{19, 12}, {9, 4}, {9, 9}, {4, 9}, {4, 15}, {9, 15}, {9, 20}};
        p.drawPolygon(arrow, 7);
    } else {
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 3, 10, 7));
        p.setBrush(QColor(150, 150, 150));
        p.drawRoundedRect(QRectF(3, 9, 18, 9), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 15, 10, 6));
    }
    return QIcon(pixmap);
}

std::optional<std::pair<QColor, QColor>> adviceColours(int rhythmClass, bool manyClusters)
{
    const std::pair yellow{QColor(255, 255, 0), QColor(0, 0, 255)};
    const std::pair red{QColor(255, 0, 0), QColor(0, 255, 255)};
    switch (rhythmClass) {
    case 2:
        return std::pair{QColor(0, 255, 0), QColor(255, 0, 255)};
    case 3:
    case 5:
    case 7:
        return yellow;
    case 4:
        // Class 4 gets the yellow pair of classes 3, 5 and 7 when manyClusters is set, and the red
        // pair of class 8 otherwise.
        return manyClusters ? yellow : red;
    case 6:
        return std::pair{QColor(0, 0, 0), QColor(255, 255, 255)};
    case 8:
        return red;
    default:
        // Every other class, 0 included, keeps the window's colours.
        return std::nullopt;
    }
}

}  // namespace mirvale
