// Pages computed ahead: a page turn that takes one shows exactly what computing the page then
// would have shown, whatever paging, filter and rhythm; anything that changed after the page was
// computed ahead makes the turn compute it itself; the worker hands back what it computed.

#include "display/display_model.h"
#include "display/page_ahead.h"
#include "record/ecg_record.h"
#include "synth.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace mirvale {
namespace {

using test::TempDir;
using test::writeFileBytes;

// Given to both models as their second constructor argument; it returns a string equal to the key
// it is given, so both windows make identical texts from the same keys.
std::string key(std::string_view k)
{
    return std::string(k);
}

// One recording shown twice: `plain` computes every page when it is turned to, `ahead` computes
// the pages beside the current one after every pass and takes them on the turn.
struct TwoWindows {
    // Declared first, so the folder exists before the records open its file and outlives both
    // records and models when the pair is destroyed.
    TempDir dir;
    // Each window opens its own record of the same file, so neither reads through the other's
    // record.
    EcgRecord plainRecord;
    EcgRecord aheadRecord;
    DisplayModel plain;
    DisplayModel ahead;

    // Writes one synthesised recording, opens it in both records and attaches each model to its
    // own record; rows sets the rows per page of both layouts and is four by default.
    explicit TwoWindows(const SynthOptions& options, int rows = 4)
        : plain(layout(rows), key), ahead(layout(rows), key)
    {
        const auto file = dir / "rec.ECG";
        writeFileBytes(file, synthesise(options).fileBytes);
        EXPECT_TRUE(plainRecord.openRecord(file));
        EXPECT_TRUE(aheadRecord.openRecord(file));
        plain.openRecord(plainRecord);
        ahead.openRecord(aheadRecord);
    }
    // Both windows get the same unattended layout, with only the row count changed, so their pages
    // cover the same samples.
    static DisplayLayout layout(int rows)
    {
        DisplayLayout l = unattendedLayout();
        l.rowsPerPage = rows;
        return l;
    }
    // Runs the operation on the plain window first and then on the ahead window, so both see the
    // same calls in the same order.
    void both(const std::function<void(DisplayModel&)>& operation)
    {
        operation(plain);
        operation(ahead);
    }
    // Does the worker's part on the test thread: each job from the ahead window is computed at
    // once and handed straight back to it.
    void computeAhead()
    {
        // Each job is moved into the computation, so it is used only once.
        for (PageAheadJob& job : ahead.pageAheadJobs())
            ahead.takePageAhead(computePageAhead(std::move(job)));
    }
    // What the window does after every operation: a paint pass, then the work for its worker.
    void paint()
    {
        plain.paintPass();
        ahead.paintPass();
        // This comes after the ahead window's paint pass, so the jobs describe the state that pass
        // left behind.
        computeAhead();
    }
};

// Everything the screen, the texts and the reports read.
void expectSameWindow(const DisplayModel& a, const DisplayModel& b, const std::string& where)
{
    // Every failure below is labelled with the step or case that led to it.
    SCOPED_TRACE(where);
    EXPECT_TRUE(a.cursor() == b.cursor());
    EXPECT_TRUE(std::ranges::equal(a.rawPage(), b.rawPage()));
    EXPECT_TRUE(std::ranges::equal(a.pixelPage(), b.pixelPage()));
    // The analysis state is compared field by field and bit for bit, as the
    // EveryFieldOfTheAnalysisStateCountsBitForBit test checks.
    EXPECT_TRUE(sameAnalysisState(a.analysis(), b.analysis()));
    EXPECT_EQ(a.rrList(), b.rrList());
    const PaintState& p = a.paint();
    const PaintState& q = b.paint();
    // Bundles a's analysis, RR list and clustering into one state and compares it with b's three
    // parts.
    EXPECT_TRUE(samePaintAnalysisState(PaintAnalysisState{a.analysis(), a.rrList(), p.clustering}, b.analysis(),
                                       b.rrList(), q.clustering));
    EXPECT_EQ(p.heartRateText, q.heartRateText);
    EXPECT_EQ(p.heartRateClass, q.heartRateClass);
    EXPECT_EQ(p.verdict.rhythmKey, q.verdict.rhythmKey);
    EXPECT_EQ(p.verdict.level, q.verdict.level);
    EXPECT_EQ(p.highlightList, q.highlightList);
    EXPECT_EQ(p.markCursorAtPageStart, q.markCursorAtPageStart);
    EXPECT_EQ(p.varRrText, q.varRrText);
    EXPECT_EQ(p.ratioText, q.ratioText);
    // These values are not limited to the page, so a page taken by mistake would also show here.
    EXPECT_EQ(a.worstRhythmLevel(), b.worstRhythmLevel());
    EXPECT_EQ(a.sliderPosition(), b.sliderPosition());
    EXPECT_EQ(a.currentDisplayText(), b.currentDisplayText());
}

// Only the sample rate and the length are set; every other option keeps its default.
SynthOptions recording(int rate, double seconds)
{
    SynthOptions o;
    o.sampleRate = rate;
    o.seconds = seconds;
    return o;
}

// For each recording and setting, the plain and ahead windows take the same walk; after every step
// they must show the same. Whenever a one-page turn was possible, the ahead window must also have
// taken both the page and its analysis.
TEST(PageAhead, AnyWalkThroughTheRecordShowsWhatComputingEachPageThenShows)
{
    struct Case {
        const char* name;
        SynthOptions options;
        int rows;
        int speedRow;
        int mainsHz;  // 0: filter off
    };
    // Fast beats with every third one ventricular, some noise and three marks at sample positions,
    // so that nextMark has places to go.
    SynthOptions busy = recording(400, 420);
    busy.heartRate = 110;
    busy.ventricularEvery = 3;
    busy.noiseUv = 10;
    busy.marks = {{9000, {}}, {60000, {}}, {150000, {}}};
    // Mains hum at 60 Hz, which the third case filters at the same frequency.
    SynthOptions hum = recording(200, 300);
    hum.humHz = 60;
    hum.humUv = 200;
    hum.atrialEvery = 5;
    // Irregular beats at the lowest rate, with a pause in the recording.
    SynthOptions afib = recording(100, 400);
    afib.irregularity = 0.4;
    afib.pauses = {{30, 3.0}};
    SynthOptions flat = recording(200, 120);
    flat.amplitudeUv = 1;  // no beats found: the state stays armed from pass to pass
    const Case cases[] = {
        {"busy 400 sps, 12.5 mm/s", busy, 4, 0, 0},
        {"busy 400 sps, 50 Hz filter, 3 rows", busy, 3, 1, 50},
        {"hum 200 sps, 60 Hz filter", hum, 4, 2, 60},
        {"irregular 100 sps, filter", afib, 4, 1, 50},
        {"no beats", flat, 4, 1, 0},
    };
    // Each case builds fresh windows, so no case sees pages computed ahead by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoWindows w(c.options, c.rows);
        w.both([&](DisplayModel& m) {
            // Settings change on both windows before the first paint, so the first pages are
            // already computed with them.
            m.applySpeed(c.speedRow);
            if (c.mainsHz != 0) {
                // Toggles only when the current frequency is not the wanted one. For example, with
                // 60 and mains50Hz true it toggles once; with 50 and mains50Hz already true it
                // does not toggle.
                if (m.settings().mains50Hz != (c.mainsHz == 50))
                    m.toggleMainsFrequency();
                m.setPowerLineFilter(true);
            }
        });
        // The first paint also computes the pages beside the starting page, so the first turn can
        // take one.
        w.paint();
        struct Step {
            const char* name;
            std::function<void(DisplayModel&)> apply;
            int turn;  // a turn by one page forward (1) or back (-1); 0 for any other move
        };
        const Step walk[] = {
            {"next", [](DisplayModel& m) { m.nextPage(); }, 1},
            {"next", [](DisplayModel& m) { m.nextPage(); }, 1},
            {"previous", [](DisplayModel& m) { m.previousPage(); }, -1},
            {"repaint", [](DisplayModel&) {}, 0},
            {"slider two on", [](DisplayModel& m) { m.sliderMoved(m.sliderPosition() + 2); }, 0},
            {"previous", [](DisplayModel& m) { m.previousPage(); }, -1},
            {"next mark", [](DisplayModel& m) { m.nextMark(); }, 0},
            {"next", [](DisplayModel& m) { m.nextPage(); }, 1},
            {"slider to the end", [](DisplayModel& m) { m.sliderMoved(m.sliderMaximum()); }, 0},
            {"previous", [](DisplayModel& m) { m.previousPage(); }, -1},
            {"next", [](DisplayModel& m) { m.nextPage(); }, 1},
            {"slider one back", [](DisplayModel& m) { m.sliderMoved(m.sliderPosition() - 1); }, -1},
        };
        // Counts steps from one in the failure labels.
        int step = 0;
        for (const Step& s : walk) {
            // Checked on the ahead window before the step: a turn past either end of the record is
            // not enabled, and then nothing needs to be taken. Moves with turn 0 give false.
            const bool couldTurn = s.turn > 0 ? w.ahead.nextEnabled() : s.turn < 0 && w.ahead.previousEnabled();
            w.both(s.apply);
            // Both paint passes run, then the ahead jobs, exactly as after every other step.
            w.paint();
            const std::string where = std::to_string(++step) + ": " + s.name;
            expectSameWindow(w.plain, w.ahead, where);
            if (couldTurn) {
                EXPECT_TRUE(w.ahead.pageReadAhead()) << where;
                EXPECT_TRUE(w.ahead.pageAnalysedAhead()) << where;
            }
            // The plain window's jobs are never computed, so it must read every page itself.
            EXPECT_FALSE(w.plain.pageReadAhead()) << where;
        }
    }
}

// Pages are computed ahead, then one setting changes, then a turn follows. Only a change that
// leaves the page as it was may let the turn take the page computed ahead.
TEST(PageAhead, WhatChangedAfterThePagesWereComputedAheadMakesTheTurnComputeItself)
{
    struct Case {
        const char* name;
        std::function<void(DisplayModel&)> change;
        bool readAhead;
    };
    // Inverting the trace and moving it are drawing choices the page does not depend on; filter,
    // mains frequency, gain, speed and a two-page move all make a different page.
    const Case cases[] = {
        {"nothing the page depends on", [](DisplayModel& m) { m.setInvert(true); m.setTraceOffset(300); }, true},
        {"filter switched on", [](DisplayModel& m) { m.setPowerLineFilter(true); }, false},
        {"mains frequency", [](DisplayModel& m) { m.toggleMainsFrequency(); }, false},
        {"gain", [](DisplayModel& m) { m.applyGain(3); }, false},
        {"speed", [](DisplayModel& m) { m.applySpeed(2); }, false},
        {"page moved by two", [](DisplayModel& m) { m.sliderMoved(m.sliderPosition() + 2); }, false},
    };
    SynthOptions options = recording(200, 300);
    options.humUv = 150;
    options.ventricularEvery = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoWindows w(options);
        // After one turn forward there is a page on each side to compute ahead, which gives the
        // count of two checked next.
        w.both([](DisplayModel& m) { m.nextPage(); });
        w.paint();
        ASSERT_EQ(w.ahead.pagesAheadReady(), 2u);
        w.both(c.change);  // no pass in between: what was computed ahead is still there
        w.both([](DisplayModel& m) { m.nextPage(); });
        w.paint();
        expectSameWindow(w.plain, w.ahead, c.name);
        // The page and its analysis are taken together or not at all in every case here.
        EXPECT_EQ(w.ahead.pageReadAhead(), c.readAhead);
        EXPECT_EQ(w.ahead.pageAnalysedAhead(), c.readAhead);
    }
}

// Each case tampers with the state a computed job says it started from, then turns forward once.
TEST(PageAhead, AnAnalysisStartedFromAnotherStateIsNotTaken)
{
    // The page itself still answers; its analysis started from a state the window no longer has.
    // The analysis carries a mark that must never show.
    struct Case {
        const char* name;
        std::function<void(PaintAnalysisState&)> differ;
    };
    // Each case changes one part of the before state: an analysis field, the last RR list entry,
    // or the clustering flag.
    const Case cases[] = {
        {"premature beat found before", [](PaintAnalysisState& s) { s.analysis.prematureFound = !s.analysis.prematureFound; }},
        {"abnormal count of the last judgement", [](PaintAnalysisState& s) { ++s.analysis.abnormalCount; }},
        {"grade kept from the last page", [](PaintAnalysisState& s) { s.analysis.variabilityGrade += 1; }},
        {"RR list", [](PaintAnalysisState& s) { s.rrList[kMaxBeats - 1] += 1; }},
        {"many clusters kept", [](PaintAnalysisState& s) { s.clustering.manyClusters = !s.clustering.manyClusters; }},
    };
    SynthOptions options = recording(400, 200);
    options.ventricularEvery = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoWindows w(options);
        // Paint passes alone, without computeAhead, so the test can alter each result between
        // computing it and handing it back.
        w.plain.paintPass();
        w.ahead.paintPass();
        for (PageAheadJob& job : w.ahead.pageAheadJobs()) {
            PageAhead done = computePageAhead(std::move(job));
            c.differ(done.before);
            done.after.analysis.heartRate = 4321;
            w.ahead.takePageAhead(std::move(done));
        }
        // Neither the turn nor the pass after it computes anything ahead, so the taken page can
        // only come from the tampered results.
        w.both([](DisplayModel& m) { m.nextPage(); });
        w.both([](DisplayModel& m) { m.paintPass(); });
        EXPECT_TRUE(w.ahead.pageReadAhead());
        EXPECT_FALSE(w.ahead.pageAnalysedAhead());
        // The marker heart rate must not appear, which shows the window analysed the page itself.
        EXPECT_NE(w.ahead.analysis().heartRate, 4321);
        expectSameWindow(w.plain, w.ahead, c.name);
    }
}

// Starting from a default state, each entry changes exactly one field; sameAnalysisState must see
// every change, including ones that compare equal as numbers.
TEST(PageAhead, EveryFieldOfTheAnalysisStateCountsBitForBit)
{
    const std::function<void(AnalysisResult&)> changes[] = {
        [](AnalysisResult& a) { a.sampleRate = 200.0f; },
        [](AnalysisResult& a) { a.bandPass.y4 = 1; },
        [](AnalysisResult& a) { a.energyWindow[12] = 1; },
        [](AnalysisResult& a) { a.windowLength = 1; },
        [](AnalysisResult& a) { a.energyLag = 1; },
        [](AnalysisResult& a) { a.energy = 1; },
        [](AnalysisResult& a) { a.envelope = 1; },
        [](AnalysisResult& a) { a.rateInt = 1; },
        [](AnalysisResult& a) { a.decayFactor = 1; },
        [](AnalysisResult& a) { a.refractory = 1; },
        [](AnalysisResult& a) { a.peak = 1; },
        [](AnalysisResult& a) { a.state = 1; },
        [](AnalysisResult& a) { a.beats[kMaxBeats] = 1; },  // the entry past the last beat too
        [](AnalysisResult& a) { a.beatCount = 1; },
        [](AnalysisResult& a) { a.medianRR = 1; },
        [](AnalysisResult& a) { a.heartRate = 1; },
        [](AnalysisResult& a) { a.longPause = true; },
        [](AnalysisResult& a) { a.clusters = {{}}; },
        [](AnalysisResult& a) { a.clusteredBeats = {1}; },
        [](AnalysisResult& a) { a.dominantTemplate = {0}; },
        [](AnalysisResult& a) { a.qrsAmplitude = 1.0f; },
        [](AnalysisResult& a) { a.ratio = -1.0f; },
        [](AnalysisResult& a) { a.bestShift = 1; },
        [](AnalysisResult& a) { a.analysisPending = false; },
        [](AnalysisResult& a) { a.rhythmClass = 1; },
        [](AnalysisResult& a) { a.varRR = -0.0; },  // equal as a number, not in its bits
        [](AnalysisResult& a) { a.variabilityGrade = 1; },
        [](AnalysisResult& a) { a.abnormalBeats = {1}; },
        [](AnalysisResult& a) { a.abnormalCount = 1; },
        [](AnalysisResult& a) { a.prematureFound = true; },
    };
    const AnalysisResult base;
    // A state must match itself.
    EXPECT_TRUE(sameAnalysisState(base, base));
    int n = 0;
    for (const auto& change : changes) {
        AnalysisResult other = base;
        change(other);
        // n is the index into changes, which names the field that was not compared.
        EXPECT_FALSE(sameAnalysisState(base, other)) << "change " << n;
        ++n;
    }
    // NaN is unequal to itself as a number, yet the same bits must count as the same state.
    AnalysisResult undefined;
    undefined.varRR = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(sameAnalysisState(undefined, undefined)) << "the same bits are the same state";
}

// Two rounds of jobs are submitted to the real worker, one right after the other. The test waits
// until both results of the later round arrive, then hands every result back and turns.
TEST(PageAhead, TheWorkerHandsBackWhatItComputedAndTheLatestJobsReplaceWaitingOnes)
{
    SynthOptions options = recording(400, 300);
    options.humUv = 100;
    TwoWindows w(options);
    w.both([](DisplayModel& m) {
        m.setPowerLineFilter(true);
        m.nextPage();
        m.paintPass();
    });

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<PageAhead> results;
    {
        // The callback takes the mutex before appending and notifies the waiting test, because
        // results can arrive while the test thread waits.
        PageAheadWorker worker([&](PageAhead done) {
            const std::lock_guard lock(mutex);
            results.push_back(std::move(done));
            arrived.notify_one();
        });
        // This round belongs to the state after the first pass and becomes stale at the next line.
        std::vector<PageAheadJob> stale = w.ahead.pageAheadJobs();
        ASSERT_EQ(stale.size(), 2u);
        worker.submit(std::move(stale));
        w.ahead.readPage(0);  // a new state: a new round of jobs
        w.ahead.paintPass();
        std::vector<PageAheadJob> latest = w.ahead.pageAheadJobs();
        ASSERT_EQ(latest.size(), 2u);
        // Both jobs of a round share one serial, so the front job's serial identifies the latest
        // round's results.
        const std::uint64_t serial = latest.front().serial;
        worker.submit(std::move(latest));
        // Declared after the worker, the lock is released at the block's end before the worker is
        // destroyed, so a callback still running then is not blocked by it.
        std::unique_lock lock(mutex);
        // The predicate is checked again on every wake, so results of the stale round, or spurious
        // wakes, do not end the wait early.
        arrived.wait(lock, [&] { return std::ranges::count(results, serial, &PageAhead::serial) == 2; });
        // The stale round may be replaced before it is computed, but no more than both rounds can
        // come back.
        EXPECT_LE(results.size(), 4u);
    }
    // The same page read again by the plain window, then both turn: the worker's pages are taken.
    w.plain.readPage(0);
    w.plain.paintPass();
    // Up to four results are handed back, yet exactly two must be ready: results of the stale
    // round add none.
    for (PageAhead& done : results)
        w.ahead.takePageAhead(std::move(done));
    EXPECT_EQ(w.ahead.pagesAheadReady(), 2u);
    // A step of 1 reads the next page and a step of -1 reads back; no pages are computed ahead
    // between the two.
    for (const std::int64_t step : {1, -1}) {
        w.both([step](DisplayModel& m) {
            m.readPage(step);
            m.paintPass();
        });
        EXPECT_EQ(w.ahead.pageReadAhead(), step == 1);  // the turn back was not computed ahead
        expectSameWindow(w.plain, w.ahead, "step " + std::to_string(step));
    }
}

// Pages computed for one record reach the window only after a second record of the same size and
// rate is open, where the same paging reaches the same file positions.
TEST(PageAhead, PagesComputedForTheRecordShownBeforeAreNeverTaken)
{
    // Two recordings of the same length: the same paging reaches the same file positions.
    SynthOptions first = recording(200, 300);
    // Only the heart rate and the seed differ, so the positions match while the samples do not.
    SynthOptions second = first;
    second.heartRate = 50;
    second.seed = 9;
    TwoWindows w(first);
    w.both([](DisplayModel& m) {
        m.nextPage();
        m.paintPass();
    });
    // The results are computed now but held back until the other record is open.
    std::vector<PageAhead> late;
    for (PageAheadJob& job : w.ahead.pageAheadJobs())
        late.push_back(computePageAhead(std::move(job)));
    ASSERT_EQ(late.size(), 2u);

    const auto other = w.dir / "other.ECG";
    writeFileBytes(other, synthesise(second).fileBytes);
    // Each window closes its record, reopens the same record object on the other file, reattaches
    // and turns once, so both windows stand on the same page.
    for (auto [model, record] : {std::pair{&w.plain, &w.plainRecord}, std::pair{&w.ahead, &w.aheadRecord}}) {
        model->closeRecord();
        ASSERT_TRUE(record->openRecord(other));
        model->openRecord(*record);
        model->nextPage();
        model->paintPass();
    }
    for (PageAhead& done : late)
        w.ahead.takePageAhead(std::move(done));  // they arrive only now
    // None of the late results may count as ready for the new record.
    EXPECT_EQ(w.ahead.pagesAheadReady(), 0u);
    w.both([](DisplayModel& m) {
        m.nextPage();
        m.paintPass();
    });
    // The turn on the new record computes its page itself and must still match the plain window.
    EXPECT_FALSE(w.ahead.pageReadAhead());
    expectSameWindow(w.plain, w.ahead, "after the turn");
}

}  // namespace
}  // namespace mirvale
