/*
 * Computes what the beat panel draws and where it goes: mean-removed beat windows, averages over
 * beats, the positions of the beat line, chart, pulse, captions and buttons, and click tests for
 * them. onPage cuts off samples outside the page. StrokeBuilder turns curves into strokes,
 * clamping heights and breaking lines over the selector column. buildPanelScene combines these
 * into either a single-beat scene or a cluster scene; the cluster scene has selector boxes, the
 * shown beats, their average, a counter and an optional stored template.
 */
#include "display/beat_panel.h"

#include <algorithm>
#include <cstdio>

namespace mirvale {

namespace {

constexpr int u = kPixelsPerMm;

struct OnPage {
    std::int64_t from = 0;
    std::int64_t to = 0;  // one past the last
};

// Clamps a window to the page's samples, and a negative length counts as empty. With 1000 samples,
// start -20 and length 100 give from 0 to 80.
OnPage onPage(std::size_t pageSamples, std::int64_t start, std::int32_t length)
{
    const auto n = static_cast<std::int64_t>(pageSamples);
    return {std::clamp<std::int64_t>(start, 0, n), std::clamp<std::int64_t>(start + std::max(length, 0), 0, n)};
}

int truncated(double v)
{
    // The value is clamped first because converting a double outside int's range is undefined.
    return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// Builds strokes the way the panel draws: the first point of a curve is taken as it is, later
// points are held inside the panel's height, and points over the selector column only move the
// pen.
class StrokeBuilder {
public:
    StrokeBuilder(std::vector<Stroke>& out, int panelHeight) : out_(out), maxY_(std::max(panelHeight - 2, 0)) {}
    // Flushes on destruction, so the last stroke reaches out only when the builder goes out of
    // scope.
    ~StrokeBuilder() { flush(); }

    void start(int x, int y)
    {
        flush();
        current_.push_back({x, y});
    }
    void point(int x, int y)
    {
        const Point p{x, std::clamp(y, 0, maxY_)};
        // Points at or left of 10 mm begin a new stroke, so no line is drawn over the selector
        // column.
        if (x <= 10 * u || current_.empty()) {
            start(p.x, p.y);
            return;
        }
        current_.push_back(p);
    }
    void lift() { flush(); }

private:
    void flush()
    {
        // A single point makes no stroke and is dropped.
        if (current_.size() >= 2)
            out_.push_back(std::move(current_));
        current_.clear();
    }

    std::vector<Stroke>& out_;
    Stroke current_;
    int maxY_;
};

std::string number(const char* format, long long a, long long b = 0)
{
    char buffer[48];
    // Formats with only one conversion also receive the unused b, which snprintf ignores.
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

double beatWindowMean(std::span<const std::int32_t> raw, std::int64_t start, std::int32_t length)
{
    const OnPage span = onPage(raw.size(), start, length);
    // When no sample of the window lies on the page, for example a window wholly before the page
    // start, the mean is 0.
    if (span.from >= span.to)
        return 0;
    std::int64_t sum = 0;
    for (std::int64_t t = span.from; t < span.to; ++t)
        sum += raw[static_cast<std::size_t>(t)];
    // The mean covers only the samples on the page, and the sum is kept in 64 bits.
    return static_cast<double>(sum) / static_cast<double>(span.to - span.from);
}

AverageBeat averageBeat(std::span<const std::int32_t> raw, std::span<const std::int32_t> beats, std::int32_t length,
                        std::int32_t before)
{
    AverageBeat average;
    const auto n = static_cast<std::size_t>(std::max(length, 0));
    average.value.assign(n, 0.0);
    average.count.assign(n, 0);
    // Each beat adds its window minus its own mean. Keeping a count per offset lets windows cut at
    // the page edges add only to the offsets they cover.
    for (const std::int32_t beat : beats) {
        const std::int64_t start = std::int64_t{beat} - before;
        const double mean = beatWindowMean(raw, start, length);
        const OnPage span = onPage(raw.size(), start, length);
        for (std::int64_t t = span.from; t < span.to; ++t) {
            // Maps page sample t back to its offset in the beat's window; onPage bounds t, so j
            // stays within 0 to length-1.
            const auto j = static_cast<std::size_t>(t - start);
            average.value[j] += raw[static_cast<std::size_t>(t)] - mean;
            ++average.count[j];
        }
    }
    // Offsets that no beat covered keep the value 0 with a count of 0.
    for (std::size_t j = 0; j < n; ++j)
        if (average.count[j] > 0)
            average.value[j] /= average.count[j];
    return average;
}

std::optional<std::vector<std::int32_t>> wholeBeatAverage(std::span<const std::int32_t> raw,
                                                          std::span<const std::int32_t> beats, std::int32_t length,
                                                          std::int32_t before)
{
    if (length < 1)
        return std::nullopt;
    const auto n = static_cast<std::size_t>(length);
    std::vector<std::int64_t> sums(n, 0);
    std::int64_t whole = 0;
    for (const std::int32_t beat : beats) {
        const std::int64_t start = std::int64_t{beat} - before;
        // Unlike averageBeat, only windows wholly on the page count, and their samples are summed
        // as they are, without removing a mean.
        if (start < 0 || start + length > static_cast<std::int64_t>(raw.size()))
            continue;
        for (std::size_t j = 0; j < n; ++j)
            sums[j] += raw[static_cast<std::size_t>(start) + j];
        ++whole;
    }
    if (whole == 0)
        return std::nullopt;
    std::vector<std::int32_t> average(n);
    for (std::size_t j = 0; j < n; ++j)
        average[j] = static_cast<std::int32_t>(sums[j] / whole);
    return average;
}

PanelBeatLayout panelBeatLayout(int panelWidth, int sampleRate, std::int32_t beatWindow)
{
    PanelBeatLayout layout;
    // The part before the beat takes 35% of the width, counted in boxes of 5 mm. A remainder of
    // 3.6 boxes' worth gives 4 boxes, while 3.4 gives 3.
    const int pre = panelWidth * 35 / 100;
    layout.boxes = pre / (5 * u);
    if (2 * (pre % (5 * u)) > 5 * u)  // more than half a box: round up
        ++layout.boxes;
    // The beat line sits two boxes further, past the 10 mm selector column.
    layout.beatLineX = (layout.boxes + 2) * 5 * u;
    // Without a rate, only boxes and beatLineX are set; zoomPanelPlacement calls it this way to
    // get the beat line alone.
    if (sampleRate <= 0)
        return layout;
    // u cancels out, so nPre = rate × boxes × 5 / 100 samples; for example, 500 × 4 × 5 / 100 =
    // 100.
    layout.nPre = static_cast<int>(std::int64_t{u} * sampleRate * layout.boxes * 5 / (std::int64_t{u} * 100));
    const std::int64_t g = std::int64_t{beatWindow} * 35 / 100;
    // g is the beat's offset in its window. xOff shifts the window by nPre − g samples at u × 100
    // / rate pixels each. With the numbers above and a 300-sample window, g is 105 and xOff is −u.
    layout.xOff = static_cast<int>(std::int64_t{u} * (layout.nPre - g) * 100 / sampleRate);
    return layout;
}

PanelRect updateTemplateButton(int panelHeight)
{
    // In panel coordinates the button is 105 pixels wide and covers the bottom 24 pixels of the
    // panel.
    return {45, panelHeight - 24, 150, panelHeight};
}

bool inUpdateTemplateButton(Point windowClick, int panelHeight)
{
    const PanelRect r = updateTemplateButton(panelHeight);
    // Only x is moved into panel coordinates; y is compared as given. The right and bottom edges
    // are excluded.
    const int x = windowClick.x - kPanelLeft;
    return x >= r.left && x < r.right && windowClick.y >= r.top && windowClick.y < r.bottom;
}

ZoomPanelPlacement zoomPanelPlacement(int panelWidth, int panelHeight)
{
    constexpr int kSelectorWidth = 10 * u;
    ZoomPanelPlacement place;
    // The chart's square and its left margin take 55 of its millimetres from the right edge.
    place.rrUnit = std::clamp((panelWidth - kSelectorWidth) / 55, 1, u);
    place.rrBottom = panelHeight;
    const int chartLeft = panelWidth - 54 * place.rrUnit;
    const PanelRect button = updateTemplateButton(panelHeight);
    // When the chart reaches left of the button's right edge, its bottom is lifted so the labels
    // stay clear of the button.
    if (chartLeft < button.right) {
        // The labels under the axis (a band 12.5 chart millimetres deep) end above the button.
        const int labelBand = 50 * place.rrUnit / 4;
        place.rrBottom = std::min(panelHeight, button.top - 2 - labelBand + 16 * place.rrUnit);
    }
    place.pulseLeft = panelWidth - 20 * u - 40;
    place.captionsLeft = panelWidth - 15 * u - 15;
    place.captionsTop = 5 * u;
    // The QRS complex lies within a few millimetres of the beat line.
    const int clearOfBeat = panelBeatLayout(panelWidth, 0, 0).beatLineX + 5 * u;
    if (place.pulseLeft < clearOfBeat) {
        // Right of the beat, with the captions below the pulse.
        place.pulseLeft = clearOfBeat;
        place.captionsLeft = clearOfBeat;
        place.captionsTop = 15 * u + 5;
    }
    return place;
}

bool inSingleBeatExit(Point windowClick, int panelWidth, int panelHeight)
{
    // The exit area is 17 mm by 6 mm at the panel's bottom right. x is in window coordinates
    // through kPanelLeft, while y is used as given.
    const int right = kPanelLeft + panelWidth;
    return windowClick.x >= right - 17 * u && windowClick.x < right && windowClick.y >= panelHeight - 6 * u &&
           windowClick.y < panelHeight;
}

PanelScene buildPanelScene(const PanelInputs& in)
{
    PanelScene scene;
    const std::int32_t L = in.beatWindow;
    const int fs = in.sampleRate;
    // Any of these conditions leaves the default scene, which has nothing to draw.
    if (!in.beatWorkRan || L < 1 || fs <= 0 || in.raw.empty())
        return scene;
    // The beat sits 35% into its window, for example at sample 105 of 300.
    const std::int32_t g = L * 35 / 100;
    const PanelBeatLayout layout = panelBeatLayout(in.panelWidth, fs, L);
    const double s = in.pixelsPerUnit4x;
    // The panel's zero line lies 7.5 mm below the slider's position; a deviation in pixels goes
    // up from it (down when inverted).
    const auto y = [&](double deviation) {
        return truncated(in.panelOffset + 7.5 * u + (in.invert ? deviation : -deviation));
    };
    const auto sampleX = [&](std::int64_t j, int rate, int offset) {
        // This gives 400 pixels per second at any rate: at 500 samples per second, sample 250
        // lands 200 pixels right of the offset.
        return static_cast<int>(j * 400 / rate) + offset;
    };
    const auto n = static_cast<std::int64_t>(in.raw.size());
    // One beat's window with its own mean removed, from its first sample on the page to its last.
    const auto beatStrokes = [&](std::int32_t beat, int xOffset, std::vector<Stroke>& strokes) {
        const std::int64_t start = std::int64_t{beat} - g;
        const double mean = beatWindowMean(in.raw, start, L);
        StrokeBuilder curve(strokes, in.panelHeight);
        bool first = true;
        for (std::int32_t j = 0; j < L; ++j) {
            const std::int64_t t = start + j;
            // Window samples before the page are skipped, and the first one past its end stops the
            // curve; the first drawn sample starts the stroke.
            if (t < 0)
                continue;
            if (t > n - 1)
                break;
            const int x = sampleX(j, fs, xOffset);
            const int py = y((in.raw[static_cast<std::size_t>(t)] - mean) * s);
            if (first)
                curve.start(x, py);
            else
                curve.point(x, py);
            first = false;
        }
    };

    if (in.selection.singleBeatMode) {
        scene.mode = PanelScene::Mode::SingleBeat;
        // A single beat is drawn at xOff alone, without the selector column's 10 mm.
        beatStrokes(in.selection.selectedBeat, layout.xOff, scene.singleBeat);
        return scene;
    }

    scene.mode = PanelScene::Mode::Cluster;
    scene.beatLineX = layout.beatLineX;

    // Selector column.
    const int B = boxesPerView(in.panelHeight);
    const std::size_t clusterCount = in.clusters.size();
    const int views = selectorViews(clusterCount, B);
    const int page = in.selection.selectorPage;
    scene.selectorBoxesPerView = B;
    scene.allChosen = in.selection.allSelected;
    scene.upArrowActive = page > 1;
    scene.downArrowActive = page < views;
    // Box k, counted from 1, is 6 mm tall on a 10 mm pitch, starting 22 mm down.
    const auto boxRect = [](int k) { return PanelRect{u, (22 + 10 * (k - 1)) * u, 9 * u, (28 + 10 * (k - 1)) * u}; };
    for (int k = 1; k <= B; ++k) {
        // Pages count from 1: with 5 boxes per view, page 2 labels 6 to 10 and stops after the
        // last cluster.
        const long long i = static_cast<long long>(B) * (page - 1) + k;
        if (i < 1 || i > static_cast<long long>(clusterCount))
            break;
        scene.boxes.push_back({boxRect(k), number("%lld", i), false});
    }
    if (!in.selection.allSelected) {
        // selectorBox counts from 0. The chosen box takes the label selectedCluster + 1 and is
        // marked; it replaces the box at the same height, or is added when that slot is empty but
        // still within the view.
        const int k = in.selection.selectorBox + 1;
        const std::string label = number("%lld", static_cast<long long>(in.selection.selectedCluster) + 1);
        const auto it = std::find_if(scene.boxes.begin(), scene.boxes.end(),
                                     [&](const SelectorBox& b) { return b.rect.top == boxRect(k).top; });
        if (it != scene.boxes.end())
            *it = {boxRect(k), label, true};
        else if (k >= 1 && k <= B)
            scene.boxes.push_back({boxRect(k), label, true});
    }

    // The shown beats: every beat of the page under ALL, else the chosen cluster (none when the
    // chosen box holds no cluster).
    std::span<const std::int32_t> shown;
    if (in.selection.allSelected)
        shown = in.beats;
    else if (in.selection.selectedCluster >= 0 && static_cast<std::size_t>(in.selection.selectedCluster) < clusterCount)
        shown = in.clusters[static_cast<std::size_t>(in.selection.selectedCluster)];
    // The beats are drawn right of the selector column, moved back by overlayShift.
    const int beatsX = layout.xOff + 10 * u - in.overlayShift;
    for (const std::int32_t beat : shown)
        beatStrokes(beat, beatsX, scene.beats);
    if (!shown.empty()) {
        const AverageBeat average = averageBeat(in.raw, shown, L, g);
        StrokeBuilder curve(scene.average, in.panelHeight);
        bool first = true;
        for (std::int32_t j = 0; j < L; ++j) {
            const auto k = static_cast<std::size_t>(j);
            // At offsets that no shown beat covers, the pen is lifted, leaving a gap in the
            // average.
            if (average.count[k] == 0) {
                curve.lift();
                first = true;
                continue;
            }
            const int x = sampleX(j, fs, beatsX);
            const int py = y(average.value[k] * s);
            if (first)
                curve.start(x, py);
            else
                curve.point(x, py);
            first = false;
        }
    }
    // The counter shows the shown beats over all clustered beats, for example "12 / 340".
    scene.counter = number("%lld / %lld", static_cast<long long>(shown.size()),
                           static_cast<long long>(in.clusteredBeatCount));

    // The stored template at its own rate, its beat on the beat line.
    if (in.overlay && !in.overlay->values.empty() && in.overlay->rate > 0) {
        const TemplateOverlay& t = *in.overlay;
        const std::int64_t count = static_cast<std::int64_t>(t.values.size());
        // The template's beat lies at 35% of its own length.
        const std::int64_t gs = count * 35 / 100;
        // Same form as xOff, but with the template's beat and rate, in a single division over fs ×
        // rate so neither rate is rounded first.
        const std::int64_t xS = std::int64_t{u} * 100 * (std::int64_t{layout.nPre} * t.rate - gs * fs) /
                                (std::int64_t{fs} * t.rate);
        StrokeBuilder curve(scene.overlay, in.panelHeight);
        // Only the first point starts a stroke explicitly; points over the selector column still
        // break it inside StrokeBuilder.
        for (std::int64_t i = 0; i < count; ++i) {
            const int x = sampleX(i, t.rate, static_cast<int>(xS) + 10 * u);
            const int py = y(static_cast<int>(t.values[static_cast<std::size_t>(i)] * s) - double(t.mean));
            if (i == 0)
                curve.start(x, py);
            else
                curve.point(x, py);
        }
    }
    return scene;
}

}  // namespace mirvale
