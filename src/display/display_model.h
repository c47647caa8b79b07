#pragma once
// The display's model: one open record, one page of it in memory, the settings it is shown
// with, the analysis of the page and the selection of beats, with the texts all of this
// produces. The screen, the print-out, the PNG report and the XML result read this one model;
// none of them recomputes it. Every operation is what a control of the main window does; the
// widgets forward the user's input here and draw what they read back.

#include "analysis/analysis_result.h"
#include "display/beat_panel.h"
#include "display/beat_selection.h"
#include "display/display_page.h"
#include "display/page_ahead.h"
#include "display/display_settings.h"
#include "display/paint_analysis.h"
#include "display/page_cursor.h"
#include "display/page_geometry.h"
#include "display/record_texts.h"
#include "display/rhythm_verdict.h"
#include "display/stored_template.h"
#include "display/text_lookup.h"
#include "display/trace_walk.h"
#include "record/ecg_record.h"
#include "record/local_date_time.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirvale {

class EcgRecord;

// The drawing areas the model pages for: the trace area and the zoom panel beside it, as the
// main window lays them out, and the number of trace rows a page has.
struct DisplayLayout {
    int rowsPerPage = 4;
    int traceWidth = kRowWidthPx;
    int traceHeight = 940;
    int panelWidth = 440;
    int panelHeight = 510;

    bool operator==(const DisplayLayout&) const = default;
};

// Without a screen (the unattended run): the areas of a 1920 x 1080 screen whose work area
// ends at (1920, 1040), so four rows.
DisplayLayout unattendedLayout();

// What a paint pass leaves behind for the texts, the reports and the next pass.
struct PaintState {
    bool ran = false;                     // a pass has analysed the current record
    std::string heartRateText;            // "HR：%dbpm", rebuilt when a new page is analysed
    std::string heartRateClass = "normal";  // "brady", "normal" or "techy"
    RhythmVerdict verdict = rhythmVerdict(0, false);
    bool beatWorkRan = false;             // 5 or more beats, a beat window and a heart rate
    PaintAnalysis clustering;             // threshold and cluster count of the beat work
    std::size_t markCursor = 0;           // next event mark that may appear on the page
    std::size_t markCursorAtPageStart = 0;
    std::vector<std::int32_t> highlightList;
    double corTmpl = 1.0;                 // similarity to the stored template; 1.0 without one
    bool overlayPresent = false;          // a stored template is drawn over the panel
    std::string varRrText = "VAR_rr=0.00 ";
    std::string ratioText = "Ratio=1.00 ";
    std::string corTmplText = "COR_tmpl=1.00";
};

// Where the stored beat template lives: the recorder card's root folder (empty without a card)
// and the user-name box's text (the record's user name when not given).
struct TemplateCard {
    std::function<std::filesystem::path()> findCardRoot;
    std::function<std::string()> userName;
};

// What storing the current template came to; the window shows messageKey's dictionary text,
// or the detail when there is no key.
struct StoreTemplateResult {
    enum class Outcome { Stored, NoCard, NoTemplate, WriteFailed } outcome = Outcome::NoTemplate;
    std::string messageKey;  // "updateOk" or "insertFTcard"
    std::string detail;      // why nothing was stored
};

// The result lines of the information column, in the current language.
struct ResultTexts {
    std::string heartRate;   // heartRateText, with "brady" or "techy" text after it
    std::string band;        // "filterrange" text and the band
    std::string rhythm;      // text of the rhythm key
    std::string advice;      // text of the advice key
    std::string result;      // "result" text, VAR_rr and Ratio
    std::string corTmpl;     // fourteen blanks and COR_tmpl
};

class DisplayModel {
public:
    DisplayModel(DisplayLayout layout, TextLookup text, std::string versionText = {});

    // --- the record -------------------------------------------------------------------------
    // Shows a record that was just opened: first page, speed and gain applied, record texts,
    // page and mark buttons. `record` stays referenced until closeRecord; the model raises its
    // worst rhythm level as pages are analysed.
    void openRecord(EcgRecord& record);
    // No record any more (closed, or the file was not a record).
    void closeRecord();
    bool hasRecord() const { return record_ != nullptr; }
    const EcgRecord* record() const { return record_; }

    // --- settings -----------------------------------------------------------------------------
    void applyGain(int gainRow);
    void applySpeed(int speedRow);
    void setInvert(bool on) { settings_.invert = on; }
    void setPowerLineFilter(bool on);
    void toggleMainsFrequency();
    void setTraceOffset(int offset) { settings_.traceOffset = offset; }
    void setPanelOffset(int offset) { settings_.panelOffset = offset; }
    // The reports write their own filter status line back; it shows until the next toggle.
    void setPliStatusText(std::string text) { settings_.pliStatusText = std::move(text); }
    // The language changed: texts built from the dictionary are rebuilt.
    void retext();

    // --- paging -------------------------------------------------------------------------------
    void readPage(std::int64_t n);
    void previousPage() { readPage(-1); }
    void nextPage() { readPage(1); }
    // The page slider was moved to `position`.
    void sliderMoved(std::int64_t position);
    void previousMark();
    void nextMark();

    // --- beat selection -------------------------------------------------------------------------
    // A left click strictly inside the trace area (its own coordinates): single-beat mode.
    void clickTrace(Point click);
    // The right button, or the panel's lower-right corner: back to the cluster view.
    void leaveSingleBeat() { selection_.singleBeatMode = false; }
    // A left click in the selector column (window coordinates). True when the selection changed.
    bool clickSelector(Point click);

    // --- stored template --------------------------------------------------------------------------
    void setTemplateCard(TemplateCard card) { templateCard_ = std::move(card); }
    // The "updateTem" button: stores the average beat of the first cluster on the card and reads
    // it back at once. Only whole beats of the page go into it.
    StoreTemplateResult storeTemplate();
    // leadName + electrodeLetter + rateName of the open record, e.g. IIe200.
    std::string templateName() const;

    // --- the paint pass -------------------------------------------------------------------------
    // The analysing steps of a repaint, in order: mark cursor, page analysis when the page is new,
    // classification, beat work and selection, highlight list, verdict, worst rhythm level and
    // result texts. Drawing surfaces call it before they draw (the batch calls it once).
    void paintPass();
    // The beat view's own clustering (the reports re-run it before drawing the zoom view), then
    // the ALL choice: every beat of the page as one cluster.
    void rerunBeatWork();
    void applyAllSelection();

    // --- pages computed ahead ---------------------------------------------------------------------
    // The pages on either side of the current one, to be read and analysed on a worker now: empty
    // when the jobs given out before still answer (nothing their pages depend on changed since a
    // paint pass made them) or there is no analysed page. Each call that gives jobs out makes the
    // earlier ones stale.
    std::vector<PageAheadJob> pageAheadJobs();
    // A page computed ahead arrives; kept while it still answers, until a page is read.
    void takePageAhead(PageAhead ahead);
    // Whether the page on screen was read, and then analysed by its first pass, from a page
    // computed ahead (for the tests and the benchmark; the results are the same either way).
    bool pageReadAhead() const { return pageReadAhead_; }
    std::size_t pagesAheadReady() const { return pagesAhead_.size(); }
    bool pageAnalysedAhead() const { return pageAnalysedAhead_; }

    // --- what the surfaces read ------------------------------------------------------------------
    const DisplayLayout& layout() const { return layout_; }
    const DisplaySettings& settings() const { return settings_; }
    const PageGeometry& geometry() const { return page_ ? page_->geometry() : geometry_; }
    const PageCursor& cursor() const { return page_ ? page_->cursor() : cursor_; }
    int sampleRate() const { return geometry().sampleRate; }
    double pixelsPerUnit() const { return pixelsPerUnit_; }
    double pixelsPerUnit4x() const { return pixelsPerUnit4x_; }
    // The page's samples as read and filtered (the analysis and the reports read these), their
    // screen values, and the mean of those.
    std::span<const std::int32_t> rawPage() const;
    std::span<const std::int32_t> pixelPage() const { return pixelPage_; }
    int pageMean() const { return pageMean_; }
    // Integer mean of the raw samples of the page (64-bit sum); 0 for an empty page.
    std::int64_t pageMeanRaw() const;
    const LocalDateTime& pageStartTime() const { return pageStartTime_; }

    const AnalysisResult& analysis() const { return analysis_; }
    // The window's RR list, filled by the page analysis.
    const RrList& rrList() const { return rrList_; }
    const BeatSelection& selection() const { return selection_; }
    const PaintState& paint() const { return paint_; }
    // Beat window length L of the page, and the part of it before the beat.
    std::int32_t beatWindow() const { return analysis_.medianRR; }
    std::int32_t beatWindowBefore() const { return analysis_.medianRR * 35 / 100; }
    // The beat list of the analysis (beatCount entries).
    std::span<const std::int32_t> beats() const;
    // The beats of the selected cluster; empty when there is no such cluster.
    std::span<const std::int32_t> selectedClusterBeats() const;
    // The stored template read by the last pass, while overlayPresent; empty otherwise.
    std::span<const std::int32_t> storedTemplate() const { return storedValues_; }
    int storedTemplateRate() const { return storedRate_; }
    // What the zoom panel is drawn from.
    PanelInputs panelInputs() const;
    // Everything a surface needs to walk the trace rows of the page (highlights, arrows, marks).
    TracePlan tracePlan() const;

    const RecordTexts& recordTexts() const { return recordTexts_; }
    const std::string& currentDisplayText() const { return currentDisplayText_; }
    const std::vector<std::string>& rowLabels() const { return rowLabels_; }
    const std::string& markText() const { return markText_; }
    int currentMark() const { return currentMark_; }
    std::span<const std::int32_t> markSamples() const;
    std::span<const std::int32_t> markClocks() const;
    int worstRhythmLevel() const;

    std::int64_t sliderPosition() const { return sliderPosition_; }
    std::int64_t sliderMaximum() const;
    bool previousEnabled() const { return record_ && cursor().previousEnabled; }
    bool nextEnabled() const { return record_ && cursor().nextEnabled; }
    bool previousMarkEnabled() const;
    bool nextMarkEnabled() const;

    // Texts in the current language.
    std::string text(std::string_view key) const { return text_ ? text_(key) : std::string(); }
    ResultTexts resultTexts() const;

private:
    void convertPage();  // after every read: screen values, mean, and a new analysis armed
    // The page `n` pages away from a page computed ahead; false when none answers.
    bool turnToPageAhead(std::int64_t n);
    // The first pass of a page read ahead takes the analysis computed with it when it started
    // from the same state; false when it did not.
    bool adoptAnalysisAhead(int sampleRate);
    void dropPagesAhead();
    void moveToMark();
    void applySpeedToPage();
    PowerLineSetting powerLine() const;
    void loadStoredTemplate();
    void dropStoredTemplate();  // the flag and the values go together
    std::optional<std::filesystem::path> templateFile() const;

    DisplayLayout layout_;
    TextLookup text_;
    std::string versionText_;
    DisplaySettings settings_;
    EcgRecord* record_ = nullptr;

    std::optional<DisplayPage> page_;  // while a record is shown
    PageGeometry geometry_;             // without a record
    PageCursor cursor_;                 // without a record
    LocalDateTime pageStartTime_;
    double pixelsPerUnit_ = 0.0;
    double pixelsPerUnit4x_ = 0.0;
    std::vector<std::int32_t> pixelPage_;
    int pageMean_ = 0;

    AnalysisResult analysis_;
    RrList rrList_{};
    BeatSelection selection_;
    PaintState paint_;
    TemplateCard templateCard_;
    std::vector<std::int32_t> storedValues_;
    int storedRate_ = 0;
    int storedMean_ = 0;
    int overlayShift_ = 0;

    RecordTexts recordTexts_;
    std::string currentDisplayText_;
    std::vector<std::string> rowLabels_;
    std::string markText_ = "0/0";
    int currentMark_ = 0;
    std::int64_t sliderPosition_ = 0;
    bool sliderDriven_ = false;

    // Pages computed ahead: the round of jobs given out last, what it was made from (page state,
    // cursor and analysis state), the results that came back, and the one whose page is shown.
    std::uint64_t aheadSerial_ = 0;
    struct AheadBasis {
        std::uint64_t pageState = 0;
        PageCursor cursor;
        PaintAnalysisState analysis;
    };
    std::optional<AheadBasis> aheadBasis_;
    std::vector<PageAhead> pagesAhead_;
    std::optional<PageAhead> shownAhead_;
    std::uint64_t shownAheadState_ = 0;  // page_->state() right after it was taken
    EcgRecord::SampleBytesReader aheadReader_;
    bool pageReadAhead_ = false;
    bool pageAnalysedAhead_ = false;
};

}  // namespace mirvale
