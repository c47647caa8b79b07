/*
 * Two Qt widgets paint the display model. Each paintEvent copies the cached chart paper first,
 * then draws the captions over it, then the model's content. Mouse presses are ignored so that
 * they reach the parent window.
 */
#include "display/screen_widgets.h"

#include "display/display_model.h"
#include "display/screen_painter.h"

#include <QMouseEvent>
#include <QPainter>

namespace mirvale {

TraceAreaWidget::TraceAreaWidget(const DisplayModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("c1002"));
}

// The paper copy overwrites the whole rect, so the captions and trace rows must follow it. Trace
// rows are drawn only when a record is loaded.
void TraceAreaWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paper_.draw(painter, rect(), screen_colours::kDialogFace);
    const DisplaySettings& s = model_.settings();
    drawGridCaptions(painter, rect(), QString::fromStdString(s.gainCaption), QString::fromStdString(s.speedCaption));
    if (model_.hasRecord())
        drawTraceRows(painter, rect(), model_);
}

void TraceAreaWidget::mousePressEvent(QMouseEvent* event)
{
    event->ignore();  // the window routes clicks on its drawing areas
}

ZoomPanelWidget::ZoomPanelWidget(const DisplayModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("c1001"));
}

// The clip keeps the panel's drawing inside the widget. The pulse and caption places come from the
// same zoomPanelPlacement as the panel's layout.
void ZoomPanelWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    const DisplaySettings& s = model_.settings();
    const ZoomPanelPlacement place = zoomPanelPlacement(width(), height());
    paper_.draw(painter, rect(), screen_colours::kDialogFace, place.pulseLeft);
    drawGridCaptions(painter, rect(), QString::fromStdString(s.gainCaption4x),
                     QString::fromStdString(s.panelSpeedCaption), place.captionsLeft, place.captionsTop);
    drawZoomPanel(painter, rect(), model_);
}

void ZoomPanelWidget::mousePressEvent(QMouseEvent* event)
{
    event->ignore();
}

}  // namespace mirvale
