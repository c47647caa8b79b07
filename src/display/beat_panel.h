#pragma once
// The enlarged beats of a page without any drawing surface: the arithmetic the zoom panel on
// the screen and the beat area of the PNG report share (the part of a beat window that lies on
// the page, a beat's own mean, a cluster's average), and the zoom panel's scene in panel pixels
// (beat curves, average, stored template, selector column), which the screen painter only
// strokes and fills.

#include "display/beat_selection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirvale {

// ---- shared arithmetic ---------------------------------------------------------------------

// Mean of the samples of the window start .. start + length - 1 that lie on the page; 0 when
// none does. Samples off the page never count, so a beat cut at a page edge keeps its level.
double beatWindowMean(std::span<const std::int32_t> raw, std::int64_t start, std::int32_t length);

// Average of beat windows with each beat's own mean removed, per window sample over the beats
// that reach that sample on the page (count 0: no beat does), so cut-off beats do not pull the
// average toward zero.
struct AverageBeat {
    std::vector<double> value;  // raw units from the mean
    std::vector<int> count;     // beats that reached the sample
};
AverageBeat averageBeat(std::span<const std::int32_t> raw, std::span<const std::int32_t> beats, std::int32_t length,
                        std::int32_t before);

// Average beat in raw units over the beats whose whole window lies on the page (64-bit sums,
// truncating division); nothing when no beat's window does. A template is stored from whole
// beats only, never from samples the page does not hold.
std::optional<std::vector<std::int32_t>> wholeBeatAverage(std::span<const std::int32_t> raw,
                                                          std::span<const std::int32_t> beats, std::int32_t length,
                                                          std::int32_t before);

// ---- the zoom panel on the screen -----------------------------------------------------------

// Where beats go across the panel (100 mm/s): the beat sits 35 % into the panel, rounded to
// the nearest 5 mm box.
struct PanelBeatLayout {
    int boxes = 0;      // 5 mm boxes before the beat
    int nPre = 0;       // samples those boxes hold at 100 mm/s
    int xOff = 0;       // x of window sample 0 (without the selector column)
    int beatLineX = 0;  // the red line of the cluster view
};
PanelBeatLayout panelBeatLayout(int panelWidth, int sampleRate, std::int32_t beatWindow);

// The "updateTem" button in the panel's lower left (panel coordinates), and whether a click in
// window coordinates hits it.
struct PanelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
PanelRect updateTemplateButton(int panelHeight);
bool inUpdateTemplateButton(Point windowClick, int panelHeight);

// Where the zoom panel puts its RR chart and its calibration pulse with the captions, so that
// on a narrow panel the chart stays clear of the selector column and of the "updateTem" button,
// and the pulse clear of the beat line. A panel wide enough keeps the chart at 4 pixels per
// millimetre in its lower-right corner and the pulse near its top right.
struct ZoomPanelPlacement {
    int rrUnit = 0;       // pixels per millimetre of the RR chart
    int rrBottom = 0;     // the bottom edge the chart is drawn against (panel coordinates)
    int pulseLeft = 0;     // left end of the 10 mm calibration pulse
    int captionsLeft = 0;  // left edge of the speed and gain captions
    int captionsTop = 0;   // and their top
};
ZoomPanelPlacement zoomPanelPlacement(int panelWidth, int panelHeight);

// The panel's lower-right corner that leaves single-beat mode (window coordinates).
bool inSingleBeatExit(Point windowClick, int panelWidth, int panelHeight);

// A stored template as the panel draws it.
struct TemplateOverlay {
    std::span<const std::int32_t> values;  // raw units
    int rate = 0;                          // its own sample rate
    int mean = 0;                          // mean of its values in panel pixels
};

// What the panel is drawn from; the model fills it (panelInputs), tests may build their own.
struct PanelInputs {
    std::span<const std::int32_t> raw;     // the page
    int sampleRate = 0;
    std::int32_t beatWindow = 0;           // L
    double pixelsPerUnit4x = 0;
    int panelOffset = 0;                   // the panel slider
    bool invert = false;
    int panelWidth = 0;
    int panelHeight = 0;
    bool beatWorkRan = false;              // enough beats for the panel
    BeatSelection selection;
    std::span<const std::vector<std::int32_t>> clusters;
    std::span<const std::int32_t> beats;   // every beat of the page
    std::size_t clusteredBeatCount = 0;
    std::optional<TemplateOverlay> overlay;  // a stored template read for this pass
    int overlayShift = 0;                  // pixels the cluster's beats move to meet it
};

// A run of points joined by lines; a new stroke starts where the pen was lifted.
using Stroke = std::vector<Point>;

struct SelectorBox {
    PanelRect rect;
    std::string label;
    bool chosen = false;
};

struct PanelScene {
    enum class Mode { Empty, Cluster, SingleBeat } mode = Mode::Empty;
    // Cluster view.
    int beatLineX = 0;
    int selectorBoxesPerView = 0;
    bool allChosen = false;
    bool upArrowActive = false;
    bool downArrowActive = false;
    std::vector<SelectorBox> boxes;   // the cluster boxes of the current view
    std::vector<Stroke> beats;        // grey
    std::vector<Stroke> average;      // black
    std::string counter;              // "%d / %d"
    std::vector<Stroke> overlay;      // green
    // Single-beat view (black bold).
    std::vector<Stroke> singleBeat;
};

PanelScene buildPanelScene(const PanelInputs& in);

}  // namespace mirvale
