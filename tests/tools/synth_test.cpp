/*
 * Checks the test-recording synthesiser: the file it writes (header, little-endian samples, mark
 * trailer), the beats it places and their rhythm, its seeded disturbances, the options it refuses
 * and its CSV beat list. Each test builds SynthOptions through shortRecording, calls synthesise,
 * and reads back either rec.samples and rec.beats or the raw fileBytes through headerOf and
 * le32Array. Beats are looked up by 1-based number through beatNumber, so intervalAfter(n) is the
 * RR from beat n to beat n+1, in samples.
 */
#include "synth.h"

#include "record/ecg_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>
#include <stdexcept>

namespace mirvale {
namespace {

// Only rate and length are set; every other option keeps its SynthOptions default, so each test
// changes just what it checks.
SynthOptions shortRecording(int rate = 200, double seconds = 20)
{
    SynthOptions o;
    o.sampleRate = rate;
    o.seconds = seconds;
    return o;
}

EcgHeader headerOf(const SynthRecording& rec)
{
    // Parses the first kHeaderSize bytes of the file; the fixed-size span is not bounds-checked,
    // so fileBytes must hold at least a full header.
    return EcgHeader::parse(std::span<const std::uint8_t, kHeaderSize>(rec.fileBytes.data(), kHeaderSize));
}

// Reads n consecutive little-endian 32-bit values starting at offset; bytes.at throws
// std::out_of_range if the last one runs past the end.
std::vector<std::int32_t> le32Array(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t n)
{
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i < n; ++i)
        values.push_back(readLe32(&bytes.at(offset + 4 * i)));
    return values;
}

const SynthBeat& beatNumber(const SynthRecording& rec, int number)
{
    // Number 1 is the first beat; 0 wraps to a huge index and at() throws, as does a number past
    // the last beat.
    return rec.beats.at(std::size_t(number - 1));
}

int intervalAfter(const SynthRecording& rec, int number)
{
    // Example: beats at samples 43 and 206 give intervalAfter(rec, 1) = 163.
    return beatNumber(rec, number + 1).sample - beatNumber(rec, number).sample;
}

// Pearson correlation of two windows of the same length.
double correlation(std::span<const std::int32_t> a, std::span<const std::int32_t> b)
{
    // Both windows must be the same length, as only a.size() bounds the loops; an empty window or
    // a constant one gives 0/0, a NaN result.
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(a.size());
    mb /= double(b.size());
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

// ---------------------------------------------------------------- file layout

TEST(SynthFile, LengthIsHeaderSamplesAndMarkTrailer)
{
    struct Case {
        int rate;
        double seconds;
        int marks;
        std::size_t trailer;
    };
    // Trailer is 8 bytes per kept mark plus 5, and nothing without marks: 3 marks give 3 * 8 + 5 =
    // 29, and 20 marks keep only 16, so 16 * 8 + 5.
    for (const Case c : {Case{100, 10, 0, 0}, Case{200, 7.5, 3, 29}, Case{400, 3, 20, 16 * 8 + 5}}) {
        SCOPED_TRACE(c.rate);
        SynthOptions o = shortRecording(c.rate, c.seconds);
        for (int i = 0; i < c.marks; ++i)
            o.marks.push_back({i * 10, std::nullopt});
        const SynthRecording rec = synthesise(o);

        // The sample count truncates rate times seconds: 200 * 7.5 = 1500 samples.
        const std::size_t samples = std::size_t(c.rate * c.seconds);
        ASSERT_EQ(rec.samples.size(), samples);
        ASSERT_EQ(rec.fileBytes.size(), kHeaderSize + 4 * samples + c.trailer);
        // The samples follow the header directly, one little-endian 32-bit value each.
        EXPECT_EQ(le32Array(rec.fileBytes, kHeaderSize, samples), rec.samples);
    }
}

TEST(SynthFile, RepairedHeaderCarriesEveryField)
{
    SynthOptions o = shortRecording(400, 120);
    o.start = {2023, 12, 31, 23, 59, 30};   // the end falls into the next year
    o.leadCode = 0x83;
    o.lowCutoff = 50;
    o.highCutoff = 10000;
    o.userName = "Demo";
    o.patientId = "AB12345";
    o.remark = "心电";
    o.worstRhythmLevel = 3;
    const EcgHeader h = headerOf(synthesise(o));

    EXPECT_EQ(h.sampleRate, 400);
    EXPECT_EQ(h.headerState, 2);
    EXPECT_EQ(h.lowCutoff, 50);
    EXPECT_EQ(h.highCutoff, 10000);
    EXPECT_EQ(h.leadCode, 0x83);
    EXPECT_EQ(h.startYear, 23);
    EXPECT_EQ(h.startMonth, 12);
    // Times are packed as day, hour, minute, second in two digits each: 31 23:59:30 gives
    // 31235930. Two minutes later is 2024-01-01 00:01:30, hence endYear 24, endMonth 1 and endTime
    // 01000130.
    EXPECT_EQ(h.startTime, 31235930);
    EXPECT_EQ(h.endYear, 24);
    EXPECT_EQ(h.endMonth, 1);
    EXPECT_EQ(h.endTime, 1000130);
    EXPECT_EQ(h.userNameSet, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.userName.data())), "Demo");
    EXPECT_EQ(h.worstRhythmLevel, 3);
    const std::array<std::uint8_t, 5> remark{0xD0, 0xC4, 0xB5, 0xE7, 0};   // CP936, NUL-ended
    EXPECT_TRUE(std::equal(remark.begin(), remark.end(), h.remark.begin()));
    EXPECT_EQ(std::string(h.patientId.begin(), h.patientId.end()), "AB12345");
}

TEST(SynthFile, RawHeaderKeepsOrSpoilsTheTimes)
{
    SynthOptions o = shortRecording();
    o.start = {2013, 5, 6, 10, 8, 0};
    o.header = SynthHeader::Raw;
    const EcgHeader raw = headerOf(synthesise(o));
    EXPECT_EQ(raw.headerState, 0);
    // The default 20 s length puts the end at day 6, 10:08:20, so 6100820.
    EXPECT_EQ(raw.startTime, 6100800);
    EXPECT_EQ(raw.endTime, 6100820);

    o.header = SynthHeader::RawTimesOutOfRange;
    const EcgHeader spoilt = headerOf(synthesise(o));
    EXPECT_EQ(spoilt.headerState, 0);
    for (std::int32_t time : {spoilt.startTime, spoilt.endTime})
        EXPECT_FALSE(time >= 1000001 && time <= 31235958) << time;
}

TEST(SynthFile, MoreThanSixteenMarksAreWrittenAsTheRecordersRing)
{
    SynthOptions o = shortRecording(200, 60);
    o.start = {2014, 3, 5, 10, 15, 30};
    for (int k = 0; k < 20; ++k)
        o.marks.push_back({(k + 1) * 500, std::nullopt});   // every 2.5 s
    o.marks.back().clock = 123456;                       // given, not derived
    const SynthRecording rec = synthesise(o);
    const auto& bytes = rec.fileBytes;

    // The byte 5 from the end is the mark count, capped at 16 although 20 marks were given.
    ASSERT_EQ(bytes[bytes.size() - 5], 16);
    // Layout from the end: 16 sample positions, then 16 clocks, then the count byte, then a final
    // 32-bit value the test requires to be zero.
    const std::size_t base = bytes.size() - 5 - 8 * 16;
    // Marks 17-20 overwrote the four oldest slots; marks 5-16 are still in theirs.
    const std::vector<std::int32_t> samples{8500, 9000, 9500, 10000, 2500, 3000, 3500, 4000,
                                            4500, 5000, 5500, 6000, 6500, 7000, 7500, 8000};
    // Each derived clock is hhmmss of the start plus the mark's time, seconds truncated: mark 5 at
    // sample 2500 is 12.5 s after 10:15:30, so 101542; mark 17 at 8500 is 42.5 s after, so 101612.
    const std::vector<std::int32_t> clocks{101612, 101615, 101617, 123456, 101542, 101545,
                                           101547, 101550, 101552, 101555, 101557, 101600,
                                           101602, 101605, 101607, 101610};
    EXPECT_EQ(le32Array(bytes, base, 16), samples);
    EXPECT_EQ(le32Array(bytes, base + 64, 16), clocks);
    EXPECT_EQ(le32Array(bytes, bytes.size() - 4, 1)[0], 0);
}

// ---------------------------------------------------------------- beats

TEST(SynthBeats, EveryTrueBeatIsTheExtremeOfItsQrs)
{
    for (int rate : {100, 200, 400}) {
        SCOPED_TRACE(rate);
        SynthOptions o = shortRecording(rate, 30);
        o.ventricularBeats = {5, 17};
        o.atrialBeats = {11};
        const SynthRecording rec = synthesise(o);
        ASSERT_GE(rec.beats.size(), 30u);

        // A tenth of the rate is 100 ms either side of the beat, clamped at both ends of the
        // recording.
        const int reach = rate / 10;
        for (const SynthBeat& beat : rec.beats) {
            const std::int32_t peak = rec.samples[std::size_t(beat.sample)];
            // Ventricular beats must peak below zero and all others above.
            EXPECT_EQ(peak < 0, beat.symbol == 'V') << beat.sample;
            const auto from = std::max(0, beat.sample - reach);
            const auto to = std::min<int>(int(rec.samples.size()) - 1, beat.sample + reach);
            for (int k = from; k <= to; ++k)
                ASSERT_LE(std::abs(rec.samples[std::size_t(k)]), std::abs(peak))
                    << beat.symbol << " beat at " << beat.sample << ", sample " << k;
        }
    }
}

TEST(SynthBeats, RegularRhythmFillsTheRecording)
{
    SynthOptions o = shortRecording(200, 60);
    o.heartRate = 75;   // RR 0.8 s = 160 samples
    const SynthRecording rec = synthesise(o);
    // 60 s at 200 sps is 12000 samples; one beat per 160 samples fits 75.
    ASSERT_EQ(rec.beats.size(), 75u);
    EXPECT_LT(rec.beats.front().sample, 160);
    EXPECT_GT(rec.beats.back().sample, 12000 - 160);
    for (int n = 1; n < 75; ++n)
        EXPECT_NEAR(intervalAfter(rec, n), 160, 1) << n;
    EXPECT_TRUE(std::all_of(rec.beats.begin(), rec.beats.end(),
                            [](const SynthBeat& b) { return b.symbol == 'N'; }));
}

TEST(SynthBeats, RhythmEventsSetTheIntervalsAroundTheirBeat)
{
    // At 60 bpm and 200 sps the sinus RR is 200 samples.
    struct Case {
        const char* name;
        std::function<void(SynthOptions&)> set;
        int beat;
        char symbol;
        int before;
        int after;
    };
    const Case cases[] = {
        {"ventricular, compensatory pause", [](SynthOptions& o) { o.ventricularBeats = {10}; }, 10, 'V', 120, 280},
        {"every 4th ventricular", [](SynthOptions& o) { o.ventricularEvery = 4; }, 8, 'V', 120, 280},
        {"atrial, shorter pause", [](SynthOptions& o) { o.atrialBeats = {10}; }, 10, 'A', 140, 250},
        {"every 3rd atrial", [](SynthOptions& o) { o.atrialEvery = 3; }, 9, 'A', 140, 250},
        {"pause of 2.5 s", [](SynthOptions& o) { o.pauses = {{10, 2.5}}; }, 10, 'N', 200, 500},
        {"dropped beat", [](SynthOptions& o) { o.pauses = {{10, 0}}; }, 10, 'N', 200, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthOptions o = shortRecording(200, 30);
        o.heartRate = 60;
        c.set(o);
        const SynthRecording rec = synthesise(o);
        EXPECT_EQ(beatNumber(rec, c.beat).symbol, c.symbol);
        EXPECT_NEAR(intervalAfter(rec, c.beat - 1), c.before, 1);
        EXPECT_NEAR(intervalAfter(rec, c.beat), c.after, 1);
        // After the event the rhythm must be back to the sinus RR.
        EXPECT_NEAR(intervalAfter(rec, c.beat + 1), 200, 1);
    }
}

TEST(SynthBeats, IrregularRhythmVariesWithinItsFraction)
{
    SynthOptions o = shortRecording(200, 120);
    o.heartRate = 60;
    o.irregularity = 0.3;
    const SynthRecording rec = synthesise(o);
    double sumSquares = 0;
    for (std::size_t n = 1; n < rec.beats.size(); ++n) {
        const int rr = intervalAfter(rec, int(n));
        // 30 % of 200 samples allows RRs from 140 to 260, with one sample of rounding each way.
        EXPECT_GE(rr, 140 - 1);
        EXPECT_LE(rr, 260 + 1);
        sumSquares += (rr - 200.0) * (rr - 200.0);
    }
    // Uniform over +-30 %: a standard deviation near 60 / sqrt(3) = 35 samples.
    EXPECT_NEAR(std::sqrt(sumSquares / double(rec.beats.size() - 1)), 35, 8);
}

TEST(SynthBeats, VentricularBeatsAreWideAndShapedUnlikeNormalOnes)
{
    SynthOptions o = shortRecording(200, 20);
    o.ventricularBeats = {8};
    const SynthRecording rec = synthesise(o);
    // The window the beat clustering compares: 0.2 s, 35 % of it before the beat.
    const auto window = [&](int number) {
        // 14 and 40 samples are 70 ms and 200 ms at 200 sps.
        return std::span<const std::int32_t>(rec.samples).subspan(std::size_t(beatNumber(rec, number).sample - 14), 40);
    };
    // Two normal beats must be nearly identical in shape while the ventricular beat 8 must barely
    // correlate with a normal one.
    EXPECT_GT(correlation(window(4), window(12)), 0.99);
    EXPECT_LT(correlation(window(4), window(8)), 0.3);

    // QRS width: from the first to the last sample within 100 ms of the beat that exceeds 5 %
    // of its extreme (P and T waves stay below that level there).
    const auto qrsWidthMs = [&](int number) {
        const int p = beatNumber(rec, number).sample;
        const double level = 0.05 * std::abs(rec.samples[std::size_t(p)]);
        std::vector<int> above;
        // 20 samples each side is 100 ms at 200 sps, and each counted sample adds 5 ms, first and
        // last included.
        for (int k = p - 20; k <= p + 20; ++k)
            if (std::abs(rec.samples[std::size_t(k)]) > level)
                above.push_back(k);
        return (above.back() - above.front() + 1) * 5;
    };
    EXPECT_GE(qrsWidthMs(4), 70);
    EXPECT_LE(qrsWidthMs(4), 110);
    EXPECT_GE(qrsWidthMs(8), 135);
    EXPECT_LE(qrsWidthMs(8), 170);
}

// ---------------------------------------------------------------- seed and disturbances

TEST(SynthSeed, SameSeedSameBytesAndNoiseNeverMovesBeats)
{
    SynthOptions o = shortRecording(200, 30);
    o.irregularity = 0.2;
    o.noiseUv = 20;
    o.wanderUv = 100;
    o.seed = 42;
    const SynthRecording first = synthesise(o);
    // The same seed must give the whole file byte for byte, header and trailer included.
    EXPECT_EQ(synthesise(o).fileBytes, first.fileBytes);

    o.seed = 43;
    EXPECT_NE(synthesise(o).samples, first.samples);

    o.seed = 42;
    o.noiseUv = 0;
    o.wanderUv = 0;
    const SynthRecording clean = synthesise(o);
    // Noise and wander must not consume the random draws that set the irregular RRs: switching
    // them off keeps every beat on the same sample.
    ASSERT_EQ(clean.beats.size(), first.beats.size());
    for (std::size_t i = 0; i < clean.beats.size(); ++i)
        EXPECT_EQ(clean.beats[i].sample, first.beats[i].sample);
}

TEST(SynthDisturbances, EachAddsItsSignalOnTopOfTheHeart)
{
    // Each disturbance is measured as its difference from a recording identical in all else, at
    // 100 sps for 60 s.
    const SynthRecording clean = synthesise(shortRecording(100, 60));
    const auto added = [&](const std::function<void(SynthOptions&)>& set) {
        SynthOptions o = shortRecording(100, 60);
        set(o);
        const SynthRecording rec = synthesise(o);
        std::vector<double> diff;
        for (std::size_t i = 0; i < rec.samples.size(); ++i)
            diff.push_back(rec.samples[i] - clean.samples[i]);
        return diff;
    };
    const auto rms = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x * x;
        return std::sqrt(s / double(v.size()));
    };

    const std::vector<double> noise = added([](SynthOptions& o) { o.noiseUv = 30; });
    // The expected numbers are ten sample units per microvolt: 30 uV of noise gives an RMS of 300,
    // 40 uV of hum swings 2 * 400 = 800 between neighbours, and 200 uV of wander spans 1000 to
    // 4000.
    EXPECT_NEAR(rms(noise), 300, 15);

    // 50 Hz is the Nyquist frequency at 100 sps: the hum alternates at full amplitude.
    const std::vector<double> hum = added([](SynthOptions& o) { o.humUv = 40; });
    for (std::size_t i = 0; i + 1 < hum.size(); ++i)
        ASSERT_EQ(std::abs(hum[i] - hum[i + 1]), 800) << i;

    const std::vector<double> wander = added([](SynthOptions& o) { o.wanderUv = 200; });
    const auto [low, high] = std::minmax_element(wander.begin(), wander.end());
    EXPECT_GE(*high - *low, 1000);
    EXPECT_LE(*high - *low, 4000);
    for (std::size_t i = 0; i + 1 < wander.size(); ++i)
        ASSERT_LE(std::abs(wander[i + 1] - wander[i]), 25) << i;   // slow, unlike a QRS
}

// ---------------------------------------------------------------- options

TEST(SynthOptionsCheck, BadOptionsAreNamedAndRefused)
{
    struct Case {
        std::function<void(SynthOptions&)> set;
        const char* words;
    };
    const Case cases[] = {
        {[](SynthOptions& o) { o.sampleRate = 250; }, "100, 200 or 400"},
        {[](SynthOptions& o) { o.seconds = 0; }, "length"},
        {[](SynthOptions& o) { o.heartRate = 300; }, "heart rate"},
        {[](SynthOptions& o) { o.irregularity = 1.0; }, "irregularity"},
        {[](SynthOptions& o) { o.humHz = 55; }, "50 or 60"},
        {[](SynthOptions& o) { o.ventricularBeats = {0}; }, "count from 1"},
        {[](SynthOptions& o) { o.pauses = {{3, 0.1}}; }, "pause"},
        {[](SynthOptions& o) { o.marks = {{4000, std::nullopt}}; }, "mark at sample 4000"},
        {[](SynthOptions& o) { o.start.month = 13; }, "valid date"},
        {[](SynthOptions& o) { o.userName = std::string(25, 'x'); }, "user name"},
        {[](SynthOptions& o) { o.patientId = "AB-1"; }, "patient ID"},
        {[](SynthOptions& o) { o.patientId = "A1"; o.remark = std::string(49, 'x'); }, "48 bytes"},
        {[](SynthOptions& o) { o.worstRhythmLevel = 5; }, "worst rhythm level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        SynthOptions o = shortRecording(200, 20);
        c.set(o);
        // The message must name the refused option; it is also printed when the check fails.
        EXPECT_NE(checkOptions(o).find(c.words), std::string::npos) << checkOptions(o);
        // synthesise runs the same check and throws std::invalid_argument instead of writing a bad
        // file.
        EXPECT_THROW(synthesise(o), std::invalid_argument);
    }

    SynthOptions fits = shortRecording();
    fits.remark = std::string(49, 'x');   // without an ID the remark may fill 58-106
    // An empty result means the options are accepted.
    EXPECT_EQ(checkOptions(fits), "");
}

TEST(SynthCsv, ListsBeatsLikeTheReferenceFiles)
{
    // One header line, then one line per beat; an empty list gives the header alone.
    EXPECT_EQ(beatsCsv({{43, 'N'}, {206, 'V'}, {368, 'A'}}), "sample,symbol\n43,N\n206,V\n368,A\n");
    EXPECT_EQ(beatsCsv({}), "sample,symbol\n");
}

}  // namespace
}  // namespace mirvale
