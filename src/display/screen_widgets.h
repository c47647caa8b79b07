#pragma once
// The two drawing areas of the main window: the trace area (chart paper with the page's trace
// rows) and the zoom panel beside it. They draw what the display model holds and pass every
// mouse click on to the window, which routes it.

#include "display/screen_painter.h"

#include <QWidget>

namespace mirvale {

class DisplayModel;

class TraceAreaWidget : public QWidget {
public:
    TraceAreaWidget(const DisplayModel& model, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const DisplayModel& model_;
    GridPaper paper_;  // the chart paper, drawn again only when the size changes
};

class ZoomPanelWidget : public QWidget {
public:
    ZoomPanelWidget(const DisplayModel& model, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const DisplayModel& model_;
    GridPaper paper_;  // the chart paper, drawn again only when the size changes
};

}  // namespace mirvale
