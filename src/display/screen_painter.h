#pragma once
// Drawing of the display model on the screen's two areas: the chart-paper grids with their
// calibration pulses and captions, and the trace rows of the page with highlights,
// abnormal-beat arrows and event marks. Plain functions over a QPainter, so the widgets stay
// thin and tests can paint into an image.

#include <QPainter>
#include <QRect>
#include <QString>

namespace mirvale {

class DisplayModel;

// The pens of the screen.
namespace screen_colours {
inline const QColor kFineGrid(248, 173, 203);
inline const QColor kCoarseGrid(237, 63, 133);
inline const QColor k25mmLine(200, 0, 0);
inline const QColor kMark(0, 0, 196);
inline const QColor kHighlight(61, 145, 64);
inline const QColor kDialogFace(200, 208, 212);
}  // namespace screen_colours

// 1 mm and 5 mm lines (every 25th vertical line darker), the 10 mm calibration pulse near the
// top right and the speed and gain captions beside it.
void drawGrid(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption);

// The page's trace rows in the trace area (its own coordinates, `area` the whole area).
void drawTraceRows(QPainter& painter, const QRect& area, const DisplayModel& model);

}  // namespace mirvale
