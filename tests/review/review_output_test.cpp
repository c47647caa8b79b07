// The review as text: the events CSV and the JSON of the summary and events, from the library and
// from mirvale-scan's --events and --json.

#include "review/page_scan.h"
#include "review/record_review.h"
#include "review/review_output.h"
#include "synth.h"
#include "common/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

// Parses the text as JSON and fails the test on a parse error, printing the error and the whole
// text; the returned object is empty when the top value is not an object.
QJsonObject parsedJson(const std::string& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    return document.object();
}

// A small review made by hand: a recording of 70 s at 200 sps, one rhythm event, one mark.
RecordReview smallReview()
{
    RecordReview r;
    // The first field 0 is written to the JSON as speed "12.5", the next two as rows 3 and pli 60,
    // as the JSON test checks.
    r.options = {0, 3, 60};
    r.recording.sampleRate = 200;
    r.recording.samples = 14'000;
    // A start ten seconds before midnight puts both events on the next day: 23:59:50 plus 24 s
    // gives the clock 2024-05-15 00:00:14.
    r.recording.start = makeLocalDateTime(2024, 5, 14, 23, 59, 50);
    ReviewEvent rhythm;
    // The sample and the seconds agree at 200 sps: 24 s × 200 = 4800, as 30 s × 200 = 6000 does
    // for the mark.
    rhythm.firstSample = 4800;
    rhythm.startSeconds = 24;
    rhythm.start = addSeconds(r.recording.start, 24);
    // 24 s plus 46 s ends at 70 s, which is the whole recording, since 14000 samples / 200 sps =
    // 70 s.
    rhythm.durationSeconds = 46.0;
    rhythm.firstPage = 2;
    rhythm.pageCount = 2;
    rhythm.rhythmClass = 4;
    rhythm.level = 4;
    rhythm.rhythmKey = "RhythmAnalysis4";
    rhythm.adviceKey = "UserMes4";
    // 61.25 comes out as "61.2" in the CSV: one decimal, with the tie rounded to even.
    rhythm.minHeartRate = 61.25;
    rhythm.maxHeartRate = 88.0;
    ReviewEvent mark;
    mark.kind = EventKind::Mark;
    mark.firstSample = 6000;
    mark.startSeconds = 30;
    mark.start = addSeconds(r.recording.start, 30);
    mark.firstPage = 2;
    mark.pageCount = 1;
    mark.markNumber = 1;
    r.events = {rhythm, mark};
    r.summary.recordedSeconds = 70.0;
    r.summary.marks = {{1, 6000, 30, mark.start, 2000}};
    r.summary.minHeartRate = HeartRateAt{61.25, rhythm.start, 4800};
    r.summary.maxHeartRate = HeartRateAt{88.0, r.recording.start, 0};
    // The JSON carries the mean at one decimal, so 70.04 is read back as 70.0.
    r.summary.meanHeartRate = 70.04;
    r.summary.classes = {{4, 2, 46.0, 2, rhythm.start}};
    return r;
}

TEST(ReviewOutput, EventsCsvHasOneLinePerEventWithItsClockAcrossMidnight)
{
    // A mark line leaves every rhythm column empty and shows a duration of 0.00. A rhythm line
    // leaves only the last column, the mark number, empty.
    EXPECT_EQ(eventsCsv(smallReview()),
              "kind,start,clock,duration,page,pages,class,level,verdict,advice,hr_min,hr_max,mark\n"
              "rhythm,00:00:24,2024-05-15 00:00:14,46.00,2,2,4,4,RhythmAnalysis4,UserMes4,61.2,88.0,\n"
              "mark,00:00:30,2024-05-15 00:00:20,0.00,2,1,,,,,,,1\n");
}

TEST(ReviewOutput, JsonHoldsTheSummaryAndTheEvents)
{
    RecordReview r = smallReview();
    // The same review serves both passes. The HRV is set only on the second pass, so the first
    // pass sees none.
    for (const bool withHrv : {false, true}) {
        SCOPED_TRACE(withHrv);
        if (withHrv) {
            r.summary.hrv = TimeDomainHrv{400, 320.5, 801.25, 40.0, 30.0, 12, 3.0};
            r.summary.normalIntervals = 400;
        }
        // The quote and the backslash in the name check that the JSON escapes the name and that it
        // reads back unchanged.
        const QJsonObject top = parsedJson(reviewJson(r, "dir/\"a\"\\b.ECG"));
        EXPECT_EQ(top["file"].toString(), "dir/\"a\"\\b.ECG");
        EXPECT_EQ(top["paging"].toObject()["speed"].toString(), "12.5");
        EXPECT_EQ(top["paging"].toObject()["rows"].toInt(), 3);
        EXPECT_EQ(top["paging"].toObject()["pli"].toInt(), 60);
        EXPECT_EQ(top["recording"].toObject()["start"].toString(), "2024-05-14 23:59:50");
        const QJsonObject summary = top["summary"].toObject();
        EXPECT_EQ(summary["recordedSeconds"].toDouble(), 70.0);
        const QJsonObject rate = summary["heartRate"].toObject();
        EXPECT_EQ(rate["min"].toObject()["clock"].toString(), "2024-05-15 00:00:14");
        EXPECT_EQ(rate["min"].toObject()["start"].toString(), "00:00:24");
        EXPECT_EQ(rate["mean"].toDouble(), 70.0);
        EXPECT_EQ(summary["classes"].toArray()[0].toObject()["seconds"].toDouble(), 46.0);
        EXPECT_EQ(summary["marks"].toArray()[0].toObject()["recorderClock"].toString(), "00:20:00");
        if (withHrv) {
            const QJsonObject hrv = summary["hrv"].toObject();
            EXPECT_EQ(hrv["intervals"].toInt(), 400);
            // 801.25 is halfway between 801.2 and 801.3, so the tie rounds to the even 801.2.
            EXPECT_EQ(hrv["meanNN"].toDouble(), 801.2);  // one decimal, rounded to even
            EXPECT_EQ(hrv["pnn50"].toDouble(), 3.0);
        } else {
            // The summary is const, so a missing key reads as undefined, not null. This check
            // therefore requires hrv to be written as an explicit null.
            EXPECT_TRUE(summary["hrv"].isNull());
        }
        const QJsonArray events = top["events"].toArray();
        ASSERT_EQ(events.size(), 2);
        EXPECT_EQ(events[0].toObject()["kind"].toString(), "rhythm");
        EXPECT_EQ(events[0].toObject()["verdict"].toString(), "RhythmAnalysis4");
        EXPECT_EQ(events[0].toObject()["hrMax"].toDouble(), 88.0);
        EXPECT_EQ(events[1].toObject()["kind"].toString(), "mark");
        EXPECT_EQ(events[1].toObject()["number"].toInt(), 1);
        // A mark's object leaves out the rhythm keys entirely rather than writing them empty.
        EXPECT_FALSE(events[1].toObject().contains("verdict"));
    }
}

// ---- the command ---------------------------------------------------------------------------------

using test::CommandResult;

// Runs the built program inside the temporary folder and returns its exit status, standard output
// and standard error.
CommandResult runScan(const test::TempDir& dir, const std::vector<std::string>& args)
{
    return test::runBuiltProgram(dir, "mirvale-scan", args);
}

fs::path eventfulRecording(const test::TempDir& dir)
{
    SynthOptions o;
    o.seconds = 400;
    o.ventricularBeats = {57, 300};
    o.pauses = {{170, 3.5}};
    // The one mark sits at sample 20000.
    o.marks = {{200 * 100, std::nullopt}};
    o.noiseUv = 8;
    const fs::path file = dir / "rec.ECG";
    test::writeFileBytes(file, synthesise(o).fileBytes);
    return file;
}

TEST(ScanCommand, WritesTheEventsAndTheSummaryAsAsked)
{
    test::TempDir dir;
    const fs::path file = eventfulRecording(dir);
    // These options must match the paging arguments on the command line, so that the library's
    // review is the one the command computes.
    const ScanOptions options{0, 3, 50};
    const ReviewOutcome outcome = reviewRecord(file, options);
    ASSERT_EQ(outcome.status, ScanStatus::Ok);
    const std::vector<std::string> paging = {"--speed", "12.5", "--rows", "3", "--pli", "50"};
    // Builds the command line in a fixed order: the file, then the paging, then the extra options.
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {file.string()};
        args.insert(args.end(), paging.begin(), paging.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    // The run without output options gives the reference for the pages' CSV on standard output.
    const CommandResult pagesOnly = runScan(dir, with({}));
    ASSERT_EQ(pagesOnly.status, 0) << pagesOnly.err;

    const fs::path events = dir / "events.csv";
    const CommandResult both = runScan(dir, with({"--events", events.string(), "--json"}));
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.err, "");
    // With --json, standard output is exactly the library's JSON for the same path string, byte
    // for byte.
    EXPECT_EQ(both.out, reviewJson(outcome.review, file.string()));
    EXPECT_EQ(test::readTextFile(events), eventsCsv(outcome.review));
    const QJsonObject json = parsedJson(both.out);
    EXPECT_EQ(json["events"].toArray().size(), static_cast<int>(outcome.review.events.size()));
    EXPECT_GE(outcome.review.events.size(), 3u);

    // The events alone leave the pages' CSV on standard output as it always was.
    fs::remove(events);
    const CommandResult eventsOnly = runScan(dir, with({"--events=" + events.string()}));
    EXPECT_EQ(eventsOnly.status, 0) << eventsOnly.err;
    EXPECT_EQ(eventsOnly.out, pagesOnly.out);
    EXPECT_EQ(test::readTextFile(events), eventsCsv(outcome.review));
}

TEST(ScanCommand, TheEventsAndTheSummaryKeepTheExitStatusesAndMessages)
{
    test::TempDir dir;
    const fs::path good = eventfulRecording(dir);
    // Two bytes make a file that opens but cannot be a recording.
    test::writeFileBytes(dir / "text.ECG", {'h', 'i'});
    // The folder does not exist, so creating the events file fails.
    const std::string unwritable = (dir / "no-such-folder" / "events.csv").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string inError;
    };
    // The cases show the exit statuses: 2 for a bad command line, 3 for an input that cannot be
    // opened, 4 for a file that is not a recording, and 5 for an output that cannot be written.
    const Case cases[] = {
        {{good.string(), "--events"}, 2, "option '--events' needs a value"},
        {{good.string(), "--events="}, 2, "invalid --events ''"},
        {{good.string(), "--json=yes"}, 2, "unknown option '--json=yes'"},
        {{(dir / "absent.ECG").string(), "--json"}, 3, "cannot open"},
        {{(dir / "text.ECG").string(), "--json", "--events", (dir / "ev.csv").string()}, 4, "is not a recording"},
        {{good.string(), "--events", unwritable, "--json"}, 5, "cannot write '" + unwritable + "': No such file"},
    };
    for (const Case& c : cases) {
        const CommandResult run = runScan(dir, c.args);
        EXPECT_EQ(run.status, c.status) << c.inError;
        EXPECT_EQ(run.out, "") << c.inError;
        // rfind with position 0 tests whether standard error starts with the program's prefix.
        EXPECT_EQ(run.err.rfind("mirvale-scan: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.inError), std::string::npos) << run.err;
    }
    // The run that fails with status 4 must not create its events file, even though it asked for
    // one.
    EXPECT_FALSE(fs::exists(dir / "ev.csv"));
    // The two files are rec.ECG and text.ECG.
    EXPECT_EQ(test::filesBelow(dir.path()).size(), 2u);  // nothing half-written beside the inputs
    // The help text must name the new options and the words "5 minutes".
    const CommandResult help = runScan(dir, {"--help"});
    for (const char* option : {"--events OUT", "--json", "5 minutes"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace mirvale
