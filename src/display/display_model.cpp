/*
 * Keeps one open record's page on screen and everything derived from it. Settings changes and page
 * turns reread the samples, and convertPage scales them to pixels and marks the analysis pending.
 * The next paintPass analyses the page or adopts a result computed ahead, resolves the beat
 * selection, fills the highlight list and compares the page with the stored template.
 * pageAheadJobs hands out work for the neighbouring pages under a serial number; takePageAhead
 * keeps only results of the current serial, and readPage turns to one whose step matches. Painters
 * read the state through panelInputs, tracePlan and resultTexts.
 */
#include "display/display_model.h"

#include "analysis/clustering.h"
#include "analysis/page_analysis.h"
#include "display/fixed_text.h"
#include "record/ecg_record.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mirvale {

namespace {

// The page buffers hold 64 samples per pixel of the trace area's width: 4 rows of 16 s at
// 400 sps fit an 800-pixel area.
constexpr std::size_t kSamplesPerPixel = 64;

std::string heartRateText(int heartRate)
{
    return "HR\xEF\xBC\x9A" + std::to_string(heartRate) + "bpm";  // full-width colon
}

}  // namespace

DisplayLayout unattendedLayout()
{
    return DisplayLayout{};
}

DisplayModel::DisplayModel(DisplayLayout layout, TextLookup text, std::string versionText)
    : layout_(layout), text_(std::move(text)), versionText_(std::move(versionText))
{
    settings_ = initialDisplaySettings(text_);
    // The trace starts half the trace area's height down, with 50 pixels more when a page has 3
    // rows; traceOffsetInitial keeps that start, and the panel slider starts centred.
    settings_.traceOffset = layout_.traceHeight / 2 + (layout_.rowsPerPage == 3 ? 50 : 0);
    settings_.traceOffsetInitial = settings_.traceOffset;
    settings_.panelOffset = layout_.panelHeight / 2;
    geometry_.rowsPerPage = layout_.rowsPerPage;
}

// --- the record ---------------------------------------------------------------------------------

void DisplayModel::openRecord(EcgRecord& record)
{
    record_ = &record;
    // Work computed ahead and the reader it used belong to the previous record, so both go before
    // anything new is read.
    dropPagesAhead();
    aheadReader_ = {};
    currentMark_ = 0;
    paint_ = PaintState{};
    dropStoredTemplate();
    markText_ = mirvale::markText(0, record.markSample.size());

    // A divisor of 0 means no speed has been applied yet; the speed row then supplies it, and 4 is
    // used when that row has none.
    const int speedDivisor = settings_.speedDivisor > 0 ? settings_.speedDivisor : speedDivisorForRow(settings_.speedIndex).value_or(4);
    const PageGeometry geometry = pageGeometry(layout_.rowsPerPage, speedDivisor, record.sampleRate);
    // The reader keeps only a pointer to the record, so the record has to outlive page_;
    // closeRecord resets page_ when it forgets the record.
    const EcgRecord* source = &record;
    page_.emplace(
        [source](std::int64_t offset, std::int64_t count, std::span<std::uint8_t> buffer) {
            return source->readSamples(offset, count, buffer);
        },
        record.dataStart, record.dataBytes, geometry, powerLine(),
        kSamplesPerPixel * static_cast<std::size_t>(std::max(layout_.traceWidth, 0)));
    page_->setPowerLine(powerLine(), true);  // the filter is built for the record's rate
    pageStartTime_ = record.recordStart;

    // Speed comes first and gives the page this record's geometry; its conversion still uses the
    // previous scale, which applyGain replaces by rereading and converting at the current gain.
    applySpeed(settings_.speedIndex);
    applyGain(settings_.gainIndex);
    sliderPosition_ = 0;
    recordTexts_ = mirvale::recordTexts(record, text_, versionText_);
    PageCursor& cursor = page_->cursor();
    cursor.previousEnabled = false;
    // The previous page is disabled at open; the next one is enabled while the first page ends
    // before the end of the data.
    cursor.nextEnabled = cursor.pageEndOffset < cursor.dataStart + cursor.dataBytes;
}

void DisplayModel::closeRecord()
{
    record_ = nullptr;
    dropPagesAhead();
    aheadReader_ = {};
    page_.reset();
    pixelPage_.clear();
    pageMean_ = 0;
    paint_ = PaintState{};
    dropStoredTemplate();
    recordTexts_ = RecordTexts{};
    currentDisplayText_.clear();
    rowLabels_.clear();
    currentMark_ = 0;
    markText_ = "0/0";
    sliderPosition_ = 0;
}

// --- settings -----------------------------------------------------------------------------------

void DisplayModel::applyGain(int gainRow)
{
    // The row is stored even without a record, so it applies when the next record opens.
    selectGainRow(settings_, gainRow);
    if (!record_)
        return;
    pixelsPerUnit_ = mirvale::pixelsPerUnit(settings_.gainMmPerMv);
    pixelsPerUnit4x_ = mirvale::pixelsPerUnit4x(settings_.gainMmPerMv);
    // Always from the samples as read: the filter never runs twice over the same samples.
    page_->reread();
    convertPage();
}

void DisplayModel::applySpeed(int speedRow)
{
    selectSpeedRow(settings_, speedRow);
    if (!record_)
        return;
    applySpeedToPage();
}

void DisplayModel::applySpeedToPage()
{
    page_->setGeometry(pageGeometry(layout_.rowsPerPage, settings_.speedDivisor, record_->sampleRate));
    page_->reread();
    convertPage();
    // The slider maximum depends on the geometry, so a position valid at the old speed may now lie
    // past it.
    sliderPosition_ = std::clamp<std::int64_t>(sliderPosition_, 0, sliderMaximum());
    currentDisplayText_ = pageSamplesRangeText(pageStartTime_, cursor(), sampleRate());
    updateRowLabels(rowLabels_, geometry(), cursor(), pageStartTime_);
}

PowerLineSetting DisplayModel::powerLine() const
{
    return {settings_.powerLineFilterOn, settings_.mains50Hz ? 50 : 60};
}

void DisplayModel::setPowerLineFilter(bool on)
{
    // The status text follows the switch even with no record open; the filter itself changes only
    // on an open page.
    settings_.powerLineFilterOn = on;
    settings_.pliStatusText = pliStatusText(text_, on);
    if (!record_)
        return;
    page_->setPowerLine(powerLine(), on);
    applySpeedToPage();
}

void DisplayModel::toggleMainsFrequency()
{
    settings_.mains50Hz = !settings_.mains50Hz;
    if (!record_)
        return;
    page_->setPowerLine(powerLine(), true);
    applySpeedToPage();
}

// Rebuilds only the texts taken from the text lookup; the page and the analysis are left alone.
void DisplayModel::retext()
{
    settings_.pliStatusText = pliStatusText(text_, settings_.powerLineFilterOn);
    if (record_)
        recordTexts_ = mirvale::recordTexts(*record_, text_, versionText_);
}

// --- paging -------------------------------------------------------------------------------------

void DisplayModel::readPage(std::int64_t n)
{
    if (!record_)
        return;
    // n counts pages from the current one and is negative going backwards; a page computed ahead
    // for exactly that step replaces the read.
    pageReadAhead_ = turnToPageAhead(n);
    if (!pageReadAhead_)
        page_->readPage(n);
    pageStartTime_ = addSeconds(record_->recordStart, cursor().pageStartSeconds);
    convertPage();
    // sliderMoved has already set the position it wants, so only other moves advance the slider by
    // n, clamped to its range.
    if (!sliderDriven_)
        sliderPosition_ = std::clamp<std::int64_t>(sliderPosition_ + n, 0, sliderMaximum());
    // The range shown is that of the page now on screen, however far the move went.
    currentDisplayText_ = pageRangeText(pageStartTime_, geometry().pageSeconds());
    updateRowLabels(rowLabels_, geometry(), cursor(), pageStartTime_);
}

void DisplayModel::sliderMoved(std::int64_t position)
{
    if (!record_)
        return;
    sliderPosition_ = std::clamp<std::int64_t>(position, 0, sliderMaximum());
    const int unitsPerPage = std::max(geometry().speedDivisor / 2, 1);
    // The page shown, in slider units, is pageUnits / unitsPerPage, and the difference is rounded
    // away from zero. At divisor 4 (2 units per page) with pageUnits 5, a slider at 4 gives 1.5
    // and moves 2 pages.
    const double c = static_cast<double>(sliderPosition_) - static_cast<double>(cursor().pageUnits) / unitsPerPage;
    const auto pagesToMove = static_cast<std::int64_t>(c >= 0 ? std::ceil(c) : std::floor(c));
    if (pagesToMove == 0)
        return;
    sliderDriven_ = true;
    readPage(pagesToMove);
    sliderDriven_ = false;
}

std::int64_t DisplayModel::sliderMaximum() const
{
    return record_ ? std::max<std::int64_t>(pageSliderMaximum(cursor(), geometry()), 0) : 0;
}

void DisplayModel::previousMark()
{
    // Marks are counted from 1, and 0 means none has been visited yet, so the first mark can only
    // be reached going forward.
    if (!record_ || currentMark_ < 2)
        return;
    --currentMark_;
    moveToMark();
}

void DisplayModel::nextMark()
{
    if (!record_ || currentMark_ >= static_cast<int>(record_->markSample.size()))
        return;
    ++currentMark_;
    moveToMark();
}

void DisplayModel::moveToMark()
{
    markText_ = mirvale::markText(currentMark_, record_->markSample.size());
    const PageGeometry& g = geometry();
    // Samples of one page unit: 4 rows at 400 sps give 6400. A mark at sample 20000 then lies in
    // unit 3, which at 2 units per page is page 1, so the move is 1 minus the current page.
    const std::int64_t unitSamples = std::int64_t{g.rowsPerPage} * 4 * g.sampleRate;
    const int unitsPerPage = std::max(g.speedDivisor / 2, 1);
    const std::int64_t p = unitSamples > 0 ? record_->markSample[static_cast<std::size_t>(currentMark_ - 1)] / unitSamples : 0;
    readPage(p / unitsPerPage - cursor().pageUnits / unitsPerPage);
}

bool DisplayModel::previousMarkEnabled() const
{
    return record_ && currentMark_ >= 2;
}

bool DisplayModel::nextMarkEnabled() const
{
    return record_ && currentMark_ < static_cast<int>(record_->markSample.size());
}

std::span<const std::int32_t> DisplayModel::markSamples() const
{
    return record_ ? std::span<const std::int32_t>(record_->markSample) : std::span<const std::int32_t>();
}

std::span<const std::int32_t> DisplayModel::markClocks() const
{
    return record_ ? std::span<const std::int32_t>(record_->markClock) : std::span<const std::int32_t>();
}

int DisplayModel::worstRhythmLevel() const
{
    return record_ ? record_->worstRhythmLevel : 0;
}

// --- the page in memory -------------------------------------------------------------------------

std::span<const std::int32_t> DisplayModel::rawPage() const
{
    return page_ ? page_->samples() : std::span<const std::int32_t>();
}

void DisplayModel::convertPage()
{
    const std::span<const std::int32_t> raw = rawPage();
    // Each pixel value is truncated toward zero, and pageMean_ is the mean of the pixel values,
    // not of the raw samples.
    pixelPage_.resize(raw.size());
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        pixelPage_[i] = static_cast<std::int32_t>(pixelsPerUnit_ * raw[i]);
        sum += pixelPage_[i];
    }
    pageMean_ = raw.empty() ? 0 : static_cast<int>(sum / static_cast<std::int64_t>(raw.size()));
    // Every conversion makes the next paint pass analyse the page again and restart the selection
    // from the first box. It also leaves single-beat mode and puts the trace click back at the
    // origin.
    analysis_.analysisPending = true;
    selection_.selectionReset = true;
    selection_.singleBeatMode = false;
    selection_.clickedTracePoint = Point{};
}

std::int64_t DisplayModel::pageMeanRaw() const
{
    const std::span<const std::int32_t> raw = rawPage();
    if (raw.empty())
        return 0;
    std::int64_t sum = 0;
    for (const std::int32_t v : raw)
        sum += v;
    return sum / static_cast<std::int64_t>(raw.size());
}

// --- beat selection -----------------------------------------------------------------------------

void DisplayModel::clickTrace(Point click)
{
    if (!record_)
        return;
    // The point is only stored here; paintPass turns it into the nearest beat on its next run.
    selection_.clickedTracePoint = click;
    selection_.singleBeatMode = true;
}

bool DisplayModel::clickSelector(Point click)
{
    // Selector clicks are ignored in single-beat mode; the result tells whether the view, the
    // cluster or the ALL choice changed.
    if (!record_ || selection_.singleBeatMode)
        return false;
    const BeatSelection before = selection_;
    selection_.storedClick = click;
    rerunBeatWork();  // the cluster count the click is judged against is the current one
    // Only this call evaluates the arrows; paint passes resolve the same stored click again
    // without them.
    resolveSelector(selection_, layout_.panelHeight, analysis_.clusters.size(), true);
    return before.selectedCluster != selection_.selectedCluster || before.allSelected != selection_.allSelected ||
           before.selectorPage != selection_.selectorPage;
}

// --- the paint pass -----------------------------------------------------------------------------

void DisplayModel::paintPass()
{
    if (!record_ || settings_.speedDivisor == 0)
        return;
    const std::span<const std::int32_t> page = rawPage();
    const PageGeometry& g = geometry();
    paint_.ran = true;

    // Event marks: the first one past the page's first sample may appear on it.
    const std::int64_t firstSample = std::int64_t{g.rowsPerPage} * 4 * g.sampleRate * cursor().pageUnits;
    // On later pages the cursor moves to the first mark past the page's first sample; when no mark
    // lies beyond it, the cursor keeps its previous value.
    if (cursor().pageUnits != 0) {
        const auto& marks = record_->markSample;
        const auto it = std::find_if(marks.begin(), marks.end(), [firstSample](std::int32_t m) { return m > firstSample; });
        if (it != marks.end())
            paint_.markCursor = static_cast<std::size_t>(it - marks.begin());
    } else {
        paint_.markCursor = 0;
    }
    paint_.markCursorAtPageStart = paint_.markCursor;

    const bool newPage = analysis_.analysisPending;
    // A result computed ahead is tried only on the first pass after a page change; later passes
    // and misses analyse the page here.
    const bool analysedAhead = newPage && adoptAnalysisAhead(g.sampleRate);
    if (newPage)
        pageAnalysedAhead_ = analysedAhead;
    if (!analysedAhead)
        analysePaintPass(analysis_, rrList_, page, g.sampleRate, paint_.clustering);
    if (newPage) {
        paint_.heartRateText = heartRateText(analysis_.heartRate);
        // A new page starts at correlation 1.0 with no template, until loadStoredTemplate reads
        // and compares it again.
        paint_.corTmpl = 1.0;
        dropStoredTemplate();
    }
    paint_.heartRateClass = std::string(heartRateClassKey(analysis_.heartRate));

    // Beat work counts as run when clustering produced a threshold; without that no highlights are
    // listed.
    paint_.beatWorkRan = paint_.clustering.clusterThreshold.has_value();
    paint_.highlightList.clear();
    if (paint_.beatWorkRan) {
        // After a page change the selection returns to the first box, and the stored click is set
        // back inside that box.
        if (selection_.selectionReset) {
            selection_.selectedCluster = 0;
            selection_.selectorPage = 1;
            selection_.selectorBox = 0;
            selection_.storedClick = kFirstSelectorBox;
            selection_.selectionReset = false;
        }
        resolveSelector(selection_, layout_.panelHeight, analysis_.clusters.size(), false);

        const std::int64_t clicked = traceClickSample(selection_.clickedTracePoint, layout_.traceHeight,
                                                      settings_.traceOffset, g);
        // The click sample is clamped into 32 bits before the search; when no beat is found, the
        // previous selected beat stays.
        const int nearest = nearestBeat(analysis_, static_cast<std::int32_t>(std::clamp<std::int64_t>(clicked, INT32_MIN, INT32_MAX)));
        if (nearest >= 0)
            selection_.selectedBeat = beats()[static_cast<std::size_t>(nearest)];

        // Single-beat mode highlights the chosen beat and ALL highlights every beat; otherwise the
        // selected cluster's beats are highlighted, or none when its index is out of range.
        if (selection_.singleBeatMode) {
            paint_.highlightList.push_back(selection_.selectedBeat);
        } else if (selection_.allSelected) {
            const auto all = beats();
            paint_.highlightList.assign(all.begin(), all.end());
        } else {
            const auto cluster = selectedClusterBeats();
            paint_.highlightList.assign(cluster.begin(), cluster.end());
        }
    }

    // The cluster view compares the page with the template on the card on every pass.
    if (paint_.beatWorkRan && !selection_.singleBeatMode)
        loadStoredTemplate();

    paint_.verdict = paintVerdict(analysis_, paint_.clustering);
    // The verdict's level is passed to the record, which worstRhythmLevel reports.
    record_->raiseWorstRhythmLevel(paint_.verdict.level);
    paint_.varRrText = varRrText(analysis_.varRR);
    paint_.ratioText = ratioText(analysis_.ratio);
    paint_.corTmplText = corTmplText(paint_.corTmpl);
}

void DisplayModel::rerunBeatWork()
{
    // Nothing runs without a record, or when the analysis does not allow beat work.
    if (!record_ || !beatWorkAllowed(analysis_))
        return;
    const std::span<const std::int32_t> page = rawPage();
    runBeatWork(analysis_, page, static_cast<std::int32_t>(page.size() * 4));
}

void DisplayModel::applyAllSelection()
{
    if (!selection_.allSelected)
        return;
    const auto all = beats();
    // All beats become the only cluster, so code reading cluster 0 afterwards sees them all;
    // storeTemplate reruns beat work for that reason.
    analysis_.clusters.assign(1, std::vector<std::int32_t>(all.begin(), all.end()));
    selection_.selectedCluster = 0;
}

// --- pages computed ahead -----------------------------------------------------------------------

std::vector<PageAheadJob> DisplayModel::pageAheadJobs()
{
    // Jobs need a finished paint pass, since they start from its analysis state.
    if (!record_ || !paint_.ran || settings_.speedDivisor == 0)
        return {};
    // When the page, cursor and analysis state are unchanged, the jobs already handed out still
    // hold, so none are repeated.
    if (aheadBasis_ && aheadBasis_->pageState == page_->state() && aheadBasis_->cursor == cursor() &&
        samePaintAnalysisState(aheadBasis_->analysis, analysis_, rrList_, paint_.clustering))
        return {};
    // The new serial makes takePageAhead refuse results from jobs handed out earlier.
    ++aheadSerial_;
    pagesAhead_.clear();
    aheadBasis_ = AheadBasis{page_->state(), cursor(), PaintAnalysisState{analysis_, rrList_, paint_.clustering}};
    // The detached reader is made once per record and passed to every job; without one, no jobs
    // are handed out.
    if (!aheadReader_)
        aheadReader_ = record_->detachedSampleReader();
    if (!aheadReader_)
        return {};
    std::vector<PageAheadJob> jobs;
    // There is one job for the next page and one for the previous page, each only when that move
    // is enabled.
    for (const std::int64_t step : {std::int64_t{1}, std::int64_t{-1}}) {
        if (!(step > 0 ? cursor().nextEnabled : cursor().previousEnabled))
            continue;
        PageAheadJob job;
        job.serial = aheadSerial_;
        job.page = page_->readAheadInput(step, aheadReader_);
        job.sampleRate = geometry().sampleRate;
        job.before = aheadBasis_->analysis;
        job.before.analysis.analysisPending = true;  // as a page read leaves it
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void DisplayModel::takePageAhead(PageAhead ahead)
{
    // Results arriving with no record open or from an older serial are dropped.
    if (record_ && ahead.serial == aheadSerial_)
        pagesAhead_.push_back(std::move(ahead));
}

void DisplayModel::dropPagesAhead()
{
    // Bumping the serial orphans any job still running.
    ++aheadSerial_;
    aheadBasis_.reset();
    pagesAhead_.clear();
    shownAhead_.reset();
}

bool DisplayModel::turnToPageAhead(std::int64_t n)
{
    // The list is taken before dropPagesAhead clears it; only a page for exactly step n that page_
    // accepts is turned to.
    std::vector<PageAhead> ahead = std::move(pagesAhead_);
    dropPagesAhead();  // whatever else was computed ahead belongs to the page left now
    for (PageAhead& page : ahead) {
        if (page.page.step != n || !page_->adoptReadAhead(page.page))
            continue;
        // Its samples are not kept here once page_ has adopted the page; the analysis stays in
        // shownAhead_ for adoptAnalysisAhead.
        page.page.samples = {};
        shownAhead_ = std::move(page);
        // The page state is recorded so that a later reread counts as a different page.
        shownAheadState_ = page_->state();
        return true;
    }
    return false;
}

bool DisplayModel::adoptAnalysisAhead(int sampleRate)
{
    // The shown result is taken out, so it is adopted at most once.
    std::optional<PageAhead> shown = std::exchange(shownAhead_, std::nullopt);
    // The page was not read again since, and the pass starts from the state the job started from.
    if (!shown || page_->state() != shownAheadState_ || shown->sampleRate != sampleRate ||
        !samePaintAnalysisState(shown->before, analysis_, rrList_, paint_.clustering))
        return false;
    // The analysis, RR list and clustering all come from the job, as if this pass had computed
    // them.
    analysis_ = std::move(shown->after.analysis);
    rrList_ = shown->after.rrList;
    paint_.clustering = shown->after.clustering;
    return true;
}

// --- stored template ----------------------------------------------------------------------------

std::string DisplayModel::templateName() const
{
    return recordTexts_.leadName + recordTexts_.electrodeLetter + recordTexts_.rateName;
}

std::optional<std::filesystem::path> DisplayModel::templateFile() const
{
    // No record, no card finder or an empty card root give no file.
    if (!record_ || !templateCard_.findCardRoot)
        return std::nullopt;
    const std::filesystem::path root = templateCard_.findCardRoot();
    if (root.empty())
        return std::nullopt;
    // A user-name callback overrides the name in the record texts.
    const std::string user = templateCard_.userName ? templateCard_.userName() : recordTexts_.userName;
    return templateFilePath(root, user, templateName());
}

void DisplayModel::dropStoredTemplate()
{
    paint_.overlayPresent = false;
    storedValues_.clear();
    storedRate_ = 0;
    storedMean_ = 0;
    overlayShift_ = 0;
}

void DisplayModel::loadStoredTemplate()
{
    const std::optional<std::filesystem::path> file = templateFile();
    std::optional<TemplateFile> stored = file ? readTemplateFile(*file) : std::nullopt;
    // A template that can no longer be read (card gone, file removed) is not drawn from old data.
    dropStoredTemplate();
    if (!stored)
        return;
    storedValues_ = std::move(stored->values);
    storedRate_ = stored->rate;
    // The mean is in panel pixels at the current gain; the overlay counts as present even when no
    // comparison follows.
    storedMean_ = storedTemplateMean(storedValues_, pixelsPerUnit4x_);
    paint_.overlayPresent = true;

    // The current dominant beat: the first cluster's average over its whole beats.
    if (analysis_.clusters.empty())
        return;
    const std::optional<std::vector<std::int32_t>> current =
        wholeBeatAverage(rawPage(), analysis_.clusters.front(), beatWindow(), beatWindowBefore());
    if (!current)
        return;
    // Only a successful comparison changes corTmpl and the shift; the shift in samples is
    // converted to pixels at the page's rate.
    const TemplateMatch match =
        matchStoredTemplate(analysis_, *current, storedValues_, static_cast<float>(sampleRate()));
    paint_.corTmpl = match.corTmpl;
    overlayShift_ = overlayShiftPixels(match.shift, sampleRate());
}

StoreTemplateResult DisplayModel::storeTemplate()
{
    using Outcome = StoreTemplateResult::Outcome;
    // Each failure returns before anything is written, in this order: no record, no card, too few
    // beats or clusters, no whole beat, no usable path, no folder, a failed write.
    if (!record_)
        return {Outcome::NoTemplate, {}, "No recording is open."};
    if (!templateCard_.findCardRoot || templateCard_.findCardRoot().empty())
        return {Outcome::NoCard, "insertFTcard", {}};
    // The clusters as the paint pass makes them (a report may have replaced them by ALL).
    rerunBeatWork();
    if (!beatWorkAllowed(analysis_) || analysis_.clusters.empty())
        return {Outcome::NoTemplate, {}, "The page has too few beats for a beat template."};
    const std::optional<std::vector<std::int32_t>> average =
        wholeBeatAverage(rawPage(), analysis_.clusters.front(), beatWindow(), beatWindowBefore());
    if (!average)
        return {Outcome::NoTemplate, {}, "No beat of the first cluster lies wholly on the page."};
    const std::optional<std::filesystem::path> file = templateFile();
    if (!file)
        return {Outcome::WriteFailed, {}, "The user name cannot be used as a folder name on the card."};
    std::error_code ec;
    // The user's folder is created when missing; failure is reported through the error code, not
    // an exception.
    std::filesystem::create_directories(file->parent_path(), ec);
    if (ec)
        return {Outcome::WriteFailed, {}, "Cannot create " + file->parent_path().string() + ": " + ec.message()};
    const auto header = record_->header.serialize();
    std::string why;
    if (!writeTemplateFile(*file, header, *average, &why))
        return {Outcome::WriteFailed, {}, why};
    // Reading back the file just written refreshes the overlay and the correlation, and with them
    // the correlation text.
    loadStoredTemplate();
    paint_.corTmplText = corTmplText(paint_.corTmpl);
    return {Outcome::Stored, "updateOk", {}};
}

PanelInputs DisplayModel::panelInputs() const
{
    PanelInputs in;
    in.raw = rawPage();
    in.sampleRate = sampleRate();
    in.beatWindow = beatWindow();
    in.pixelsPerUnit4x = pixelsPerUnit4x_;
    in.panelOffset = settings_.panelOffset;
    in.invert = settings_.invert;
    in.panelWidth = layout_.panelWidth;
    in.panelHeight = layout_.panelHeight;
    // Beat work counts as run for the panel only with a record, after a paint pass that ran it,
    // and while the analysis still allows it.
    in.beatWorkRan = record_ && paint_.ran && paint_.beatWorkRan && beatWorkAllowed(analysis_);
    in.selection = selection_;
    // The spans point into the model's own storage and stay valid only until the model next
    // changes that storage.
    in.clusters = analysis_.clusters;
    in.beats = beats();
    in.clusteredBeatCount = analysis_.clusteredBeats.size();
    // The overlay goes out only when a template was read and holds values; otherwise the shift is
    // 0.
    if (paint_.overlayPresent && !storedValues_.empty())
        in.overlay = TemplateOverlay{storedValues_, storedRate_, storedMean_};
    in.overlayShift = paint_.overlayPresent ? overlayShift_ : 0;
    return in;
}

std::span<const std::int32_t> DisplayModel::beats() const
{
    return beatList(analysis_);
}

std::span<const std::int32_t> DisplayModel::selectedClusterBeats() const
{
    const int c = selection_.selectedCluster;
    // An index outside the clusters gives an empty span.
    if (c < 0 || static_cast<std::size_t>(c) >= analysis_.clusters.size())
        return {};
    return analysis_.clusters[static_cast<std::size_t>(c)];
}

TracePlan DisplayModel::tracePlan() const
{
    TracePlan plan;
    plan.sampleCount = static_cast<std::int64_t>(rawPage().size());
    plan.samplesPerRow = geometry().samplesPerRow;
    plan.firstSample = cursor().firstSample();
    plan.highlights = paint_.highlightList;
    // The trace plan's beat window is the median RR interval.
    plan.beatWindow = analysis_.medianRR;
    // Highlights are active only from 5 beats on.
    plan.highlightActive = analysis_.beatCount >= 5;
    plan.heartRateKnown = analysis_.heartRate != 0;
    plan.abnormalBeats = markedAbnormalBeats(analysis_);
    plan.markSamples = markSamples();
    plan.markCursor = paint_.markCursorAtPageStart;
    return plan;
}

ResultTexts DisplayModel::resultTexts() const
{
    ResultTexts r;
    r.heartRate = paint_.heartRateText;
    // The heart rate class is appended as text unless it is "normal".
    if (paint_.heartRateClass != "normal")
        r.heartRate += text(paint_.heartRateClass);
    r.band = text("filterrange") + (record_ ? bandText(record_->passBandLow, record_->passBandHigh) : std::string());
    r.rhythm = text(paint_.verdict.rhythmKey);
    r.advice = text(paint_.verdict.adviceKey);
    r.result = text("result") + paint_.varRrText + paint_.ratioText;
    r.corTmpl = std::string(14, ' ') + paint_.corTmplText;
    return r;
}

}  // namespace mirvale
