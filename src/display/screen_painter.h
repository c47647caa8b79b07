#pragma once
// Drawing of the display model on the screen's two areas: the chart-paper grids with their
// calibration pulses and captions, and the trace rows of the page with highlights,
// abnormal-beat arrows and event marks. Plain functions over a QPainter, so the widgets stay
// thin and tests can paint into an image.

#include "display/beat_panel.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <span>

namespace mirvale {

class DisplayModel;

// The pens of the screen.
namespace screen_colours {
inline const QColor kFineGrid(248, 173, 203);
inline const QColor kCoarseGrid(237, 63, 133);
inline const QColor k25mmLine(200, 0, 0);
inline const QColor kMark(0, 0, 196);
inline const QColor kHighlight(61, 145, 64);
inline const QColor kPanelArrow(100, 100, 100);
inline const QColor kRrCapped(255, 0, 196);
inline const QColor kRrText(128, 128, 255);
inline const QColor kBeatLine(255, 0, 0);
inline const QColor kClusterBeat(130, 130, 130);
inline const QColor kStoredTemplate(0, 255, 0);
inline const QColor kSelectorColumn(255, 192, 203);
inline const QColor kButtonFace(200, 200, 200);
inline const QColor kActiveArrow(80, 80, 80);
inline const QColor kDialogFace(200, 208, 212);
}  // namespace screen_colours

// 1 mm and 5 mm lines (every 25th vertical line darker), the 10 mm calibration pulse near the
// top right and the speed and gain captions beside it.
void drawGrid(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption);
// The same with the places of the pulse and of the captions given (area coordinates).
void drawGrid(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption,
              int pulseLeft, int captionsLeft, int captionsTop);

// The captions of drawGrid alone, at their usual places or at the places given.
void drawGridCaptions(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption);
void drawGridCaptions(QPainter& painter, const QRect& area, const QString& gainCaption, const QString& speedCaption,
                      int captionsLeft, int captionsTop);

// The chart paper under the captions: the area filled with a background colour, then drawGrid's
// lines and pulse. It is drawn once into an image, kept while the area's size, the colour, the
// pulse's place and the device's pixel format stay the same, and copied at every later paint
// (the same pixels inside the area as drawing it anew, at a fraction of the time; drawGrid's lines
// also touch the pixel row and column just past the area, the paper does not). Follow it with
// drawGridCaptions for the whole of drawGrid.
class GridPaper {
public:
    void draw(QPainter& painter, const QRect& area, const QColor& background);
    void draw(QPainter& painter, const QRect& area, const QColor& background, int pulseLeft);

private:
    QImage image_;
    QColor background_;
    int pulseLeft_ = 0;
};

// The page's trace rows in the trace area (its own coordinates, `area` the whole area).
void drawTraceRows(QPainter& painter, const QRect& area, const DisplayModel& model);

// The shapes at an abnormal beat and at an event mark, at the trace point `at`, for `u` pixels
// per millimetre (the print-out draws them at its own scale). Both draw with the painter's pen.
// The arrow stands upright when the trace is near the area's right edge, else it slants to the
// right; its label is the dictionary text of "abnormal".
void drawAbnormalArrow(QPainter& painter, QPoint at, int u, bool nearRightEdge, const QString& label);
// A flag on a pole above the point, filled with `fill` for the current mark, and the mark's
// clock time below the point in `textColour`.
void drawMarkFlag(QPainter& painter, QPoint at, int u, bool current, const QString& clock, const QColor& fill,
                  const QColor& textColour);

// Everything the zoom panel shows over its grid (`area` the whole panel): the beat view of the
// last paint pass and the RR chart in the lower-right corner.
void drawZoomPanel(QPainter& painter, const QRect& area, const DisplayModel& model);

// The beat view from its inputs: the cluster view with its "updateTem" button (labelled
// `updateTemText`), beat line, selector column, beats, average, counter and stored template, or
// the single-beat view.
void drawBeatPanel(QPainter& painter, const QRect& area, const PanelInputs& inputs, const QString& updateTemText);

// The RR return map of `beats` in the lower-right corner of `area` (y downwards) at `u` pixels
// per millimetre; capped points in magenta.
void drawRrChart(QPainter& painter, const QRect& area, std::span<const std::int32_t> beats, int sampleRate,
                 int u = kPixelsPerMm);

}  // namespace mirvale
