/*
 * Builds what the printed and PNG reports share, from a DisplayModel: the printed time, the remark
 * split over two lines, the labelled lines of the text block, the enlarged-beat curves and the
 * cluster statistics. The text functions only read the model. enlargedBeats first re-runs the beat
 * work and applies the ALL choice through the model, so the selection it reads afterwards is the
 * current one.
 */
#include "report/report_content.h"

#include "display/beat_panel.h"

#include "display/display_model.h"
#include "display/record_texts.h"
#include "record/codepage.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <span>

namespace mirvale {

// %.2d pads month, day and time fields with zeros to two digits, while %4d pads the year with
// spaces.
std::string reportTimeText(const LocalDateTime& t)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%4d-%.2d-%.2d %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buffer;
}

// The length test counts bytes in code page 936, but the split counts code points, so a multibyte
// character is never cut. For example, a 40-character remark that is too long splits after 40 × 7
// / 10 = 28 characters, leaving 12 for the second line.
std::pair<std::string, std::string> remarkLines(const std::string& remark)
{
    if (encodeCodePage(remark, kCodePage936).size() < 31)
        return {remark, {}};
    const QList<uint> characters = QString::fromStdString(remark).toUcs4();
    const qsizetype first = characters.size() * 7 / 10;
    const auto part = [&](qsizetype from, qsizetype count) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()) + from, count).toStdString();
    };
    return {part(0, first), part(first, characters.size() - first)};
}

// Most lines join a dictionary label with a value. heartRate, band, result, rhythm and advice come
// whole from resultTexts.
ReportTextBlock reportTextBlock(const DisplayModel& model)
{
    const auto text = [&](std::string_view key) { return model.text(key); };
    const TextLookup lookup = [&](std::string_view key) { return model.text(key); };
    const RecordTexts& record = model.recordTexts();
    const ResultTexts results = model.resultTexts();
    const DisplaySettings& settings = model.settings();

    ReportTextBlock block;
    block.userName = text("userName") + record.userName;
    block.recordDateTime = text("recordDateTime") + record.recordDateTimeText;
    block.total = text("total") + record.totalText;
    block.currentDisplay = text("currentDisplay") + model.currentDisplayText();
    block.heartRate = results.heartRate;
    block.lead = text("lead") + record.leadText;
    block.mark = text("mark") + model.markText();
    block.sampleRate = text("sampleRate") + record.sampleRateText;
    block.powerLine = text("PLIRemove") + ":" + enableText(lookup, settings.powerLineFilterOn);
    block.invert = text("invert") + ":" + enableText(lookup, settings.invert);
    block.band = results.band;
    block.result = results.result;
    block.corTmpl = model.paint().corTmplText;
    block.rhythm = results.rhythm;
    block.advice = results.advice;
    block.warning = text("resultWarnning");
    // The split is measured on the remark alone. Only the first line gets the "mremark" label; the
    // rest goes out bare.
    auto [first, rest] = remarkLines(record.remark);
    block.remark = text("mremark") + first;
    block.remarkRest = std::move(rest);
    return block;
}

namespace {

// `start` can be negative or run past the page for a beat near an edge. Those samples stay empty
// optionals, so the pen lifts there rather than drawing zeros.
BeatCurve beatCurve(std::span<const std::int32_t> raw, std::int64_t start, std::int32_t length)
{
    const double mean = beatWindowMean(raw, start, length);
    BeatCurve curve(static_cast<std::size_t>(length));
    for (std::int32_t j = 0; j < length; ++j) {
        const std::int64_t t = start + j;
        if (t >= 0 && t < static_cast<std::int64_t>(raw.size()))
            curve[static_cast<std::size_t>(j)] = raw[static_cast<std::size_t>(t)] - mean;
    }
    return curve;
}

}  // namespace

EnlargedBeats enlargedBeats(DisplayModel& model)
{
    // These two calls must come before the checks below, which read paint().beatWorkRan and the
    // selection.
    model.rerunBeatWork();
    model.applyAllSelection();
    EnlargedBeats view;
    // On this return `shown` stays false and nothing is filled in.
    if (!model.paint().beatWorkRan || model.beatWindow() < 1 || model.sampleRate() <= 0 ||
        model.settings().gainMmPerMv <= 0)
        return view;
    view.shown = true;
    view.singleBeat = model.selection().singleBeatMode;
    view.length = model.beatWindow();
    view.before = model.beatWindowBefore();
    const std::span<const std::int32_t> raw = model.rawPage();
    if (view.singleBeat) {
        // The window starts `before` samples ahead of the clicked beat. Widening to 64 bits keeps
        // a negative start exact.
        view.beats.push_back(beatCurve(raw, std::int64_t{model.selection().selectedBeat} - view.before, view.length));
        return view;
    }
    const std::span<const std::int32_t> cluster = model.selectedClusterBeats();
    // An empty cluster leaves `shown` true, with no beats and no average.
    if (cluster.empty())
        return view;
    for (const std::int32_t beat : cluster)
        view.beats.push_back(beatCurve(raw, std::int64_t{beat} - view.before, view.length));
    // Window samples that no beat reaches keep count 0. Their average entries stay empty instead
    // of 0.
    const AverageBeat average = averageBeat(raw, cluster, view.length, view.before);
    view.average.resize(static_cast<std::size_t>(view.length));
    for (std::size_t j = 0; j < view.average.size(); ++j)
        if (average.count[j] > 0)
            view.average[j] = average.value[j];
    return view;
}

// The first entry is every clustered beat, emphasised under ALL. The next entries are at most five
// clusters, C1 to C5. With 8 clusters there are 6 entries. A selectedCluster of 5 or more
// emphasises nothing.
std::vector<ClusterStatistic> clusterStatistics(const DisplayModel& model)
{
    const AnalysisResult& analysis = model.analysis();
    const bool all = model.selection().allSelected;
    const int selected = model.selection().selectedCluster;
    std::vector<ClusterStatistic> statistics;
    statistics.push_back({static_cast<int>(analysis.clusteredBeats.size()), "total", all});
    const int shown = static_cast<int>(std::min<std::size_t>(analysis.clusters.size(), 5));
    for (int c = 0; c < shown; ++c)
        statistics.push_back({static_cast<int>(analysis.clusters[static_cast<std::size_t>(c)].size()),
                              "C" + std::to_string(c + 1), !all && c == selected});
    return statistics;
}

}  // namespace mirvale
