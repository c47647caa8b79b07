// mirvale-scan --reference as a user runs it: a synthetic recording against its true beats, as
// CSV and as an annotation file at another rate, the references it refuses, and the shared real
// recordings against their reference beats.

#include "scoring/reference_beats.h"
#include "mit_annotations_writer.h"
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace mirvale {
namespace {

namespace fs = std::filesystem;

test::CommandResult runScan(const test::TempDir& dir, const std::vector<std::string>& args)
{
    return test::runBuiltProgram(dir, "mirvale-scan", args);
}

// The output split into the CSV lines and the comparison's lines (those starting with '#').
struct ScanOutput {
    std::vector<std::string> csv;
    std::vector<std::string> comparison;
};

ScanOutput split(const std::string& out)
{
    ScanOutput parts;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        (line.starts_with("#") ? parts.comparison : parts.csv).push_back(line);
    return parts;
}

// The fields of the "# score" line.
std::map<std::string, std::string> scoreFields(const ScanOutput& output)
{
    std::map<std::string, std::string> fields;
    if (output.comparison.empty() || !output.comparison.back().starts_with("# score "))
        return fields;
    std::istringstream in(output.comparison.back().substr(8));
    for (std::string field; in >> field;) {
        const auto equals = field.find('=');
        fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// The fields of the "# record-score" line: the whole recording's edge-free beat list.
std::map<std::string, std::string> recordScoreFields(const ScanOutput& output)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : output.comparison) {
        if (!line.starts_with("# record-score "))
            continue;
        std::istringstream in(line.substr(15));
        for (std::string field; in >> field;) {
            const auto equals = field.find('=');
            fields[field.substr(0, equals)] = field.substr(equals + 1);
        }
    }
    return fields;
}

std::int64_t count(const std::map<std::string, std::string>& fields, const std::string& name)
{
    return std::stoll(fields.at(name));
}

// Detected beats of the CSV's pages.
std::int64_t detectedBeats(const std::vector<std::string>& csv)
{
    std::int64_t beats = 0;
    for (std::size_t i = 1; i < csv.size(); ++i) {
        std::istringstream positions(csv[i].substr(csv[i].rfind(',') + 1));
        for (std::int64_t sample; positions >> sample;)
            ++beats;
    }
    return beats;
}

class ScanReference : public testing::Test {
protected:
    void SetUp() override
    {
        recording_ = dir_ / "case.ECG";
        // Two and a half pages at 200 sps with premature beats and some noise.
        const auto made = test::runBuiltProgram(dir_, "mirvale-synth",
                                                {"--seconds", "80", "--hr", "75", "--pvc", "10,40,70", "--apc",
                                                 "25,55", "--noise", "5", "-o", recording_.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        const ReferenceOutcome truth = readReferenceBeats(dir_ / "case.ECG.beats.csv");
        ASSERT_EQ(truth.status, ReferenceStatus::Ok) << truth.message;
        truth_ = truth.beats.samples;
        ASSERT_GT(truth_.size(), 90u);
    }

    test::TempDir dir_;
    fs::path recording_;
    std::vector<std::int64_t> truth_;
};

TEST_F(ScanReference, TrueBeatsScoreTheDetectionAfterTheCsv)
{
    const auto run = runScan(dir_, {recording_.string(), "--reference", (dir_ / "case.ECG.beats.csv").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const ScanOutput output = split(run.out);
    ASSERT_GE(output.csv.size(), 4u);
    EXPECT_EQ(output.csv.front(), "page,start,hr,class,level,var_rr,ratio,clusters,beats");
    EXPECT_EQ(output.csv.size(), 4u) << "three pages: the comparison adds no line without '#'";

    const auto fields = scoreFields(output);
    ASSERT_FALSE(fields.empty()) << run.out;
    const std::int64_t tp = count(fields, "tp");
    EXPECT_EQ(tp + count(fields, "fn"), std::ssize(truth_));
    EXPECT_EQ(tp + count(fields, "fp"), detectedBeats(output.csv));
    EXPECT_EQ(count(fields, "fp"), 0);
    // Away from the page edges a clean synthetic rhythm is found nearly whole: at most the beat
    // before each of the three page ends is missed.
    const std::int64_t edgeTp = count(fields, "edge_tp");
    const std::int64_t edgeFn = count(fields, "edge_fn");
    EXPECT_LE(edgeFn, 3) << run.out;
    EXPECT_LT(edgeFn, count(fields, "fn")) << run.out;
    EXPECT_LE(edgeTp, tp);
    EXPECT_NEAR(std::stod(fields.at("se")), static_cast<double>(tp) / std::ssize(truth_), 0.00005);
    EXPECT_NEAR(std::stod(fields.at("edge_se")), static_cast<double>(edgeTp) / (edgeTp + edgeFn), 0.00005);
    EXPECT_EQ(fields.at("ppv"), "1.0000");

    // The beat list of the whole recording sees the beats at the page edges too: at most the
    // recording's first beat (0.28 s in, where the detector has no room before it) and its last
    // (with no beat after it) are missed.
    const auto record = recordScoreFields(output);
    ASSERT_FALSE(record.empty()) << run.out;
    EXPECT_EQ(count(record, "tp") + count(record, "fn"), std::ssize(truth_));
    EXPECT_LE(count(record, "fn"), 2) << run.out;
    EXPECT_EQ(count(record, "fp"), 0) << run.out;
    EXPECT_GT(count(record, "tp"), tp);

    // Only the comparison: the same lines without the pages.
    const auto only = runScan(dir_, {recording_.string(), "--reference", (dir_ / "case.ECG.beats.csv").string(),
                                     "--score-only"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_TRUE(split(only.out).csv.empty()) << only.out;
    EXPECT_EQ(split(only.out).comparison, output.comparison);
}

TEST_F(ScanReference, AnAnnotationFileAtAnotherRateScoresAlike)
{
    // The true beats at 360 Hz among rhythm and noise labels, as a database publishes them.
    test::MitAnnotationsWriter atr;
    atr.annotation(test::kRhythm, 0).aux("(N");
    for (std::size_t i = 0; i < truth_.size(); ++i) {
        const auto at = static_cast<std::int64_t>(std::llround(static_cast<double>(truth_[i]) * 1.8));
        atr.annotation(test::kNormal, at);
        if (i % 10 == 5)
            atr.annotation(test::kNoise, at + 20);
    }
    test::writeFileBytes(dir_ / "ref.atr", atr.finished());
    test::writeFileBytes(dir_ / "bare.atr", atr.finished());
    std::ofstream(dir_ / "ref.hea") << "ref 1 360 28800\nref.dat 16 200 16 0 0 0 0 MLII\n";

    const auto csv = runScan(dir_, {recording_.string(), "--score-only", "--reference",
                                    (dir_ / "case.ECG.beats.csv").string()});
    const auto annotated = runScan(dir_, {recording_.string(), "--score-only", "--reference",
                                          (dir_ / "ref.atr").string()});
    const auto rateGiven = runScan(dir_, {recording_.string(), "--score-only", "--reference-rate=360", "--reference",
                                          (dir_ / "bare.atr").string()});
    ASSERT_EQ(csv.status, 0) << csv.err;
    ASSERT_EQ(annotated.status, 0) << annotated.err;
    ASSERT_EQ(rateGiven.status, 0) << rateGiven.err;
    EXPECT_NE(annotated.out.find("(reference at 360 Hz, analysis at 200 Hz"), std::string::npos) << annotated.out;
    EXPECT_EQ(split(annotated.out).comparison.back(), split(csv.out).comparison.back());
    EXPECT_EQ(split(rateGiven.out).comparison.back(), split(csv.out).comparison.back());

    // Read at the analysis rate, the same positions lie 1.8 times too far: only chance pairs.
    const auto wrongRate = runScan(dir_, {recording_.string(), "--score-only", "--reference-rate", "200",
                                          "--reference", (dir_ / "ref.atr").string()});
    ASSERT_EQ(wrongRate.status, 0) << wrongRate.err;
    EXPECT_LT(std::stod(scoreFields(split(wrongRate.out)).at("se")), 0.5) << wrongRate.out;
}

TEST_F(ScanReference, BadReferencesAndOptionsAreRefused)
{
    test::MitAnnotationsWriter cut;
    cut.annotation(test::kNormal, 100).skip(100'000);
    auto cutBytes = cut.unfinished();
    cutBytes.pop_back();
    test::writeFileBytes(dir_ / "cut.atr", cutBytes);
    test::MitAnnotationsWriter plain;
    plain.annotation(test::kNormal, 100);
    test::writeFileBytes(dir_ / "norate.atr", plain.finished());
    std::ofstream(dir_ / "bad.csv") << "sample,symbol\n10,N\nten,N\n";

    const std::string file = recording_.string();
    const auto path = [&](const char* name) { return (dir_ / name).string(); };
    const struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{file, "--reference", path("missing.atr")}, 6, "cannot open '" + path("missing.atr") + "'"},
        {{file, "--reference", path("cut.atr")},
         6,
         "'" + path("cut.atr") + "' is not a WFDB annotation file: cut short in the time skip at byte 2"},
        {{file, "--reference", path("norate.atr")}, 6, "give it with --reference-rate HZ"},
        {{file, "--reference", path("bad.csv")}, 6, "'" + path("bad.csv") + "' is not a CSV of beats: line 3"},
        {{file, "--reference", path("norate.atr"), "--reference-rate", "0"}, 2, "invalid --reference-rate '0'"},
        {{file, "--reference", path("norate.atr"), "--reference-rate", "360Hz"}, 2, "invalid --reference-rate"},
        {{file, "--reference-rate", "360"}, 2, "--reference-rate needs --reference"},
        {{file, "--score-only"}, 2, "--score-only needs --reference"},
        {{file, "--reference"}, 2, "option '--reference' needs a value"},
        // The recording is checked as before when the reference is good.
        {{path("none.ECG"), "--reference", path("case.ECG.beats.csv")},
         3,
         "cannot open '" + path("none.ECG") + "'"},
    };
    for (const Case& c : cases) {
        const auto run = runScan(dir_, c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.args.back();
    }
}

TEST(ScanReferenceHelp, DescribesTheComparison)
{
    test::TempDir dir;
    const auto help = runScan(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"--reference ANN", "--reference-rate HZ", "--score-only", "# score tp=N fn=N fp=N", "outside=N",
                             "6 the reference cannot be read"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

// ---- the shared real recordings against their reference beats ------------------------------

TEST(ScanReferenceRealRecording, FindsTheReferenceBeats)
{
    const fs::path shared = test::sharedRecordingsDir();
    if (shared.empty())
        MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS();
    test::TempDir dir;
    for (const char* name : {"mitdb100_200", "mitdb100_100"}) {
        const fs::path recording = shared / (std::string(name) + ".ECG");
        const fs::path beats = shared / (std::string(name) + ".beats.csv");
        if (!fs::is_regular_file(recording) || !fs::is_regular_file(beats))
            MIRVALE_SKIP_WITHOUT_SHARED_RECORDINGS();
        const ReferenceOutcome reference = readReferenceBeats(beats);
        ASSERT_EQ(reference.status, ReferenceStatus::Ok) << reference.message;

        const auto run = runScan(dir, {recording.string(), "--score-only", "--reference", beats.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto fields = scoreFields(split(run.out));
        ASSERT_FALSE(fields.empty()) << run.out;
        EXPECT_EQ(count(fields, "tp") + count(fields, "fn"), std::ssize(reference.beats.samples)) << name;
        // The page ends cost a beat or two each; away from them the detection misses little and
        // adds nothing.
        EXPECT_GE(std::stod(fields.at("se")), 0.95) << name << "\n" << run.out;
        EXPECT_GE(std::stod(fields.at("edge_se")), 0.98) << name << "\n" << run.out;
        EXPECT_GE(std::stod(fields.at("edge_ppv")), 0.995) << name << "\n" << run.out;
        EXPECT_GT(std::stod(fields.at("edge_se")), std::stod(fields.at("se"))) << name;
    }
}

}  // namespace
}  // namespace mirvale
