/*
 * Tests three integer-in, integer-out filters: the notch, the power-line cascade of notches at the
 * mains frequency and its harmonics, and the QRS band-pass together with its runner. Signals built
 * from sines, steps and square waves are fed sample by sample through Filter or Step. Results are
 * judged by the largest output magnitude over a settled tail, by exact coefficients, or by exact
 * output-for-output agreement. Design must come before filtering, and Design or Reset clears the
 * history, which otherwise carries across calls. The runner must match Step while it reports
 * exact(), and fits() decides which states it accepts.
 */
#include "analysis/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace mirvale {
namespace {

constexpr double kPi = 3.141592653589793;

// Samples amplitude * sin(2 pi hz i / rate), truncated toward zero. A negative amplitude gives the
// inverted sine.
std::vector<std::int32_t> sine(double hz, int sampleRate, int count, double amplitude)
{
    std::vector<std::int32_t> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(amplitude * std::sin(2 * kPi * hz * i / sampleRate));
    return out;
}

// Largest |output| over the last `tail` samples of a filtered signal.
template <typename Step>
std::int32_t tailPeak(const std::vector<std::int32_t>& input, int tail, Step step)
{
    std::int32_t peak = 0;
    // Every sample goes through step so the filter settles, but only the last tail outputs count.
    // With 1000 inputs and a tail of 100, indices 900 to 999 are measured.
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::int32_t y = step(input[i]);
        if (i + static_cast<std::size_t>(tail) >= input.size())
            peak = std::max(peak, std::abs(y));
    }
    return peak;
}

CFilterNotch designedNotch(float sampleRate, float frequency)
{
    CFilterNotch notch;
    notch.sampleRate = sampleRate;
    notch.notchFrequency = frequency;
    // A test built on this helper fails if Design rejects the rate and frequency pair.
    EXPECT_EQ(notch.Design(), 0);
    return notch;
}

// ---- notch -------------------------------------------------------------------------------

TEST(NotchFilter, DesignAtAQuarterOfTheRateUsesTheFloatPoleRadius)
{
    // At a quarter of the rate the notch angle is pi/2, whose cosine is zero, so b1 and a1 are
    // expected to vanish and only b0 and a2 carry values.
    const CFilterNotch notch = designedNotch(200.0f, 50.0f);
    EXPECT_DOUBLE_EQ(notch.b0, 0.00160000171661423 / 2 + 0.9599999785423279);
    EXPECT_NEAR(notch.b1, 0.0, 1e-15);
    EXPECT_NEAR(notch.a1, 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(notch.a2, 0.92159995880127);
}

TEST(NotchFilter, RefusesANotchAtOrAboveHalfTheRateAndChangesNothing)
{
    // 50 Hz is exactly half of 100 sps and 60 Hz is above it. Design returns -1, and the
    // coefficient and history set beforehand must keep their values.
    for (float hz : {50.0f, 60.0f}) {
        CFilterNotch notch;
        notch.sampleRate = 100.0f;
        notch.notchFrequency = hz;
        notch.b0 = 0.5;
        notch.x1 = 3.0;
        EXPECT_EQ(notch.Design(), -1) << hz;
        EXPECT_EQ(notch.b0, 0.5);
        EXPECT_EQ(notch.x1, 3.0);
    }
}

TEST(NotchFilter, RemovesItsFrequencyAndPassesTheFarEndOfTheBandUnchanged)
{
    struct Case {
        float rate, notchHz;
        double passHz;  // 0 Hz when the notch lies above a quarter of the rate, else rate / 2
    };
    // At 200 sps both notches sit at or above a quarter of the rate, so DC is tested. At 400 sps
    // they sit below it, so the alternating half-rate sequence is tested.
    for (const Case c : {Case{200, 50, 0}, Case{200, 60, 0}, Case{400, 50, 200}, Case{400, 60, 200}}) {
        CFilterNotch notch = designedNotch(c.rate, c.notchHz);
        const auto hum = sine(c.notchHz, static_cast<int>(c.rate), 1000, 100'000);
        // After 900 settling samples, a hum of amplitude 100,000 must come out below 20.
        EXPECT_LT(tailPeak(hum, 100, [&](std::int32_t x) { return notch.Filter(x); }), 20) << c.rate << "/" << c.notchHz;

        // Clears the hum's history so the passband run starts cleanly.
        notch.Reset();
        std::int32_t last = 0;
        for (int i = 0; i < 1000; ++i) {
            // A constant 50,000 is 0 Hz, and alternating ±50,000 is the tone at half the rate.
            const std::int32_t x = c.passHz == 0 ? 50'000 : (i % 2 ? -50'000 : 50'000);
            last = notch.Filter(x);
            // Over samples 901 to 999, each output magnitude must be within 1 of 50,000, which
            // means unit gain at that end of the band.
            if (i > 900) {
                EXPECT_LE(std::abs(std::abs(last) - 50'000), 1) << c.rate << "/" << c.notchHz << " at " << i;
            }
        }
    }
}

TEST(NotchFilter, TruncatesItsOutputTowardZero)
{
    // From a cleared history the first output is b0 * x, a little below x in magnitude.
    for (std::int32_t x : {7, -7, 1000, -1000}) {
        CFilterNotch notch = designedNotch(200.0f, 50.0f);
        // With zero history the first output is only b0 * x. Since b0 is about 0.9608, x = 7 gives
        // about 6.73, which truncates to 6, and -7 gives -6 rather than -7.
        const double exact = notch.b0 * x;
        EXPECT_EQ(notch.Filter(x), static_cast<std::int32_t>(std::trunc(exact))) << x;
    }
}

TEST(NotchFilter, ResetClearsTheHistory)
{
    // Three nonzero samples leave history behind. After Reset, an input of 0 must give 0 and x1
    // must read 0.0.
    CFilterNotch notch = designedNotch(200.0f, 50.0f);
    for (std::int32_t x : {1000, -3000, 2000})
        notch.Filter(x);
    notch.Reset();
    EXPECT_EQ(notch.Filter(0), 0);
    EXPECT_EQ(notch.x1, 0.0);
}

TEST(NotchFilter, SaturatesInsteadOfOverflowing)
{
    // At 400 sps a 50 Hz notch lies below a quarter of the rate, so the half-rate sequence passes
    // at about unit gain. The loop ends on i = 20, which feeds INT32_MAX last, and the output must
    // stay above two billion instead of wrapping negative.
    CFilterNotch notch = designedNotch(400.0f, 50.0f);
    // Full-scale input at half the rate passes with unit gain; the last sample is positive.
    std::int32_t y = 0;
    for (int i = 0; i <= 20; ++i)
        y = notch.Filter(i % 2 ? INT32_MIN : INT32_MAX);
    EXPECT_GT(y, 2'000'000'000);
}

// ---- power-line cascade ------------------------------------------------------------------

std::vector<float> notchFrequencies(const CFilterPowerLineInterference& filter)
{
    // Reads only notchCount entries, so it lists the notches Design built, in their order.
    std::vector<float> out;
    for (std::int32_t i = 0; i < filter.notchCount; ++i)
        out.push_back(filter.notches[i].notchFrequency);
    return out;
}

TEST(PowerLineFilter, BuildsOddHarmonicsBeforeEvenOnes)
{
    struct Case {
        std::int32_t set, limit, mains;
        std::vector<float> expected;
    };
    // Set 1 gives odd multiples, set 2 the fundamental plus even multiples, and set 3 odd
    // multiples then even ones, up to the multiple named by limit. Set 3 with limit 5 at 50 Hz
    // gives 50, 150, 250, then 100, 200. A limit of 1 or less leaves only the fundamental.
    const Case cases[] = {
        {3, 1, 50, {50}},
        {3, 5, 50, {50, 150, 250, 100, 200}},
        {1, 5, 50, {50, 150, 250}},
        {2, 4, 60, {60, 120, 240}},
        {0, 9, 50, {50}},
        {3, 0, 50, {50}},
        {3, -5, 50, {50}},  // no harmonics, never a negative count
    };
    for (const Case& c : cases) {
        CFilterPowerLineInterference filter;
        // At 1000 sps even 250 Hz is below half the rate, so every notch can be designed.
        filter.sampleRate = 1000;
        filter.mainsFrequency = c.mains;
        filter.harmonicSet = c.set;
        filter.harmonicLimit = c.limit;
        EXPECT_EQ(filter.Design(), 0);
        EXPECT_EQ(notchFrequencies(filter), c.expected) << "set " << c.set << " limit " << c.limit;
        // Every notch takes the cascade's sample rate.
        for (std::int32_t i = 0; i < filter.notchCount; ++i)
            EXPECT_EQ(filter.notches[i].sampleRate, 1000.0f);
    }
}

TEST(PowerLineFilter, ANotchThatCannotBeDesignedPassesNothing)
{
    // At 200 sps the notches at 150, 250, 100 and 200 Hz fail and keep zero coefficients.
    CFilterPowerLineInterference filter;
    filter.sampleRate = 200;
    filter.harmonicSet = 3;
    filter.harmonicLimit = 5;
    // Design returns 0 even though four of its notches fail. Because failed notches keep b0 at 0,
    // the cascade outputs 0 for any input.
    EXPECT_EQ(filter.Design(), 0);
    ASSERT_EQ(filter.notchCount, 5);
    EXPECT_NE(filter.notches[0].b0, 0.0);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(filter.notches[i].b0, 0.0) << i;
    for (std::int32_t x : {1000, 5000, -7000})
        EXPECT_EQ(filter.Filter(x), 0);
}

TEST(PowerLineFilter, SingleNotchRemovesHumAndKeepsTheEcgBand)
{
    CFilterPowerLineInterference filter;
    // A single 60 Hz notch at 400 sps. Hum of amplitude 50,000 must fall below 20, while a 10 Hz
    // tone keeps more than 45,000 after Reset.
    filter.sampleRate = 400;
    filter.mainsFrequency = 60;
    filter.harmonicSet = 3;
    filter.harmonicLimit = 1;
    ASSERT_EQ(filter.Design(), 0);
    ASSERT_EQ(filter.notchCount, 1);
    const auto hum = sine(60, 400, 2000, 50'000);
    EXPECT_LT(tailPeak(hum, 200, [&](std::int32_t x) { return filter.Filter(x); }), 20);

    filter.Reset();
    const auto ecgBand = sine(10, 400, 2000, 50'000);
    EXPECT_GT(tailPeak(ecgBand, 200, [&](std::int32_t x) { return filter.Filter(x); }), 45'000);
}

TEST(PowerLineFilter, KeepsItsStateAcrossCallsUntilDesignOrReset)
{
    CFilterPowerLineInterference filter;
    filter.sampleRate = 200;
    filter.harmonicSet = 3;
    ASSERT_EQ(filter.Design(), 0);
    auto signal = sine(7, 200, 300, 20'000);
    // The sine starts at 0, so its first sample is replaced with a nonzero value.
    signal[0] = 8000;
    std::vector<std::int32_t> once;
    for (std::int32_t x : signal)
        once.push_back(filter.Filter(x));

    // A second pass continues from the first pass's history, so its start differs...
    EXPECT_NE(filter.Filter(signal[0]), once[0]);
    // ...while Reset and Design both start from a cleared history again.
    filter.Reset();
    EXPECT_EQ(filter.Filter(signal[0]), once[0]);
    EXPECT_EQ(filter.Filter(signal[1]), once[1]);
    // Called only to clear the history; its return value is not checked here.
    filter.Design();
    EXPECT_EQ(filter.Filter(signal[0]), once[0]);
}

TEST(Filters, ZeroInputFromAClearedHistoryGivesZero)
{
    // All three filters start from a cleared history, and 50 zero inputs must give exactly zero
    // from each, so no rounding offset creeps in.
    CFilterNotch notch = designedNotch(200.0f, 50.0f);
    CFilterPowerLineInterference pli;
    pli.sampleRate = 400;
    pli.harmonicSet = 3;
    pli.harmonicLimit = 3;
    pli.Design();
    QrsBandPass bandPass;
    bandPass.sampleRate = 200.0f;
    bandPass.Design(10.0f, 40.0f);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(notch.Filter(0), 0);
        EXPECT_EQ(pli.Filter(0), 0);
        EXPECT_EQ(bandPass.Step(0), 0);
    }
}

// ---- QRS band-pass -----------------------------------------------------------------------

QrsBandPass designedBandPass(float sampleRate)
{
    QrsBandPass bandPass;
    bandPass.sampleRate = sampleRate;
    // Every band-pass in these tests is designed for the 10 to 40 Hz band.
    bandPass.Design(10.0f, 40.0f);
    return bandPass;
}

TEST(QrsBandPass, CoefficientsAt200SpsFollowTheFloatRoundings)
{
    // Coefficients are integers over a scale of 10,000,000, so b0 is about 0.175 and a1 about
    // 2.04. Each may differ from the listed value by 1.
    const QrsBandPass bp = designedBandPass(200.0f);
    EXPECT_EQ(bp.scale, 10'000'000);
    EXPECT_NEAR(bp.b0, 1'752'864, 1);
    EXPECT_NEAR(bp.a1, 20'411'829, 1);
    EXPECT_NEAR(bp.a2, 17'603'450, 1);
    EXPECT_NEAR(bp.a3, -9'535'192, 1);
    EXPECT_NEAR(bp.a4, 3'147'319, 1);
}

TEST(QrsBandPass, At100SpsTheBandIsCentredOnAQuarterOfTheRate)
{
    // At 100 sps the band's centre is a quarter of the rate, so the odd feedback taps a1 and a3
    // are expected to be about zero, as b1 and a1 are for the quarter-rate notch.
    const QrsBandPass bp = designedBandPass(100.0f);
    EXPECT_LE(std::abs(bp.a1), 1);
    EXPECT_LE(std::abs(bp.a3), 1);
    EXPECT_GT(bp.b0, 0);
}

TEST(QrsBandPass, DesignClearsTheHistory)
{
    QrsBandPass bp = designedBandPass(200.0f);
    for (std::int32_t x : {1000, 2000, -500, 300, 9000})
        bp.Step(x);
    // Design on a used band-pass must zero x1 through y4, so that zero in gives zero out.
    bp.Design(10.0f, 40.0f);
    EXPECT_EQ(bp.x1, 0);
    EXPECT_EQ(bp.y4, 0);
    EXPECT_EQ(bp.Step(0), 0);
}

TEST(QrsBandPass, FirstOutputIsTheScaledInputTruncatedTowardZero)
{
    for (std::int32_t x : {1000, -1000, 37, -37}) {
        QrsBandPass bp = designedBandPass(200.0f);
        // Worked case: 1,752,864 * 37 = 64,855,968, and dividing by 10,000,000 truncates to 6. -37
        // gives -6. The raw sample is kept in input.
        EXPECT_EQ(bp.Step(x), static_cast<std::int32_t>(bp.b0 * x / bp.scale)) << x;
        EXPECT_EQ(bp.input, x);
    }
}

TEST(QrsBandPass, ResponseToANegatedInputIsExactlyNegated)
{
    // Truncation toward zero is symmetric; rounding down would not be.
    QrsBandPass up = designedBandPass(200.0f);
    QrsBandPass down = designedBandPass(200.0f);
    const auto signal = sine(17, 200, 400, 12'345);
    // The two identical designs get x and -x. ASSERT stops at the first sample where the outputs
    // are not exact negatives.
    for (std::int32_t x : signal)
        ASSERT_EQ(up.Step(x), -down.Step(-x));
}

TEST(QrsBandPass, PassesTheQrsBandAndRejectsBaselineAndHighFrequencies)
{
    struct Case {
        float rate;
        double hz;
        bool passes;
    };
    // 20 and 25 Hz lie inside the 10 to 40 Hz band. 1 and 0.5 Hz lie below it and 120 Hz above it.
    for (const Case c : {Case{200, 20, true}, Case{400, 25, true}, Case{100, 25, true}, Case{200, 1, false},
                         Case{400, 0.5, false}, Case{400, 120, false}}) {
        QrsBandPass bp = designedBandPass(c.rate);
        const int rate = static_cast<int>(c.rate);
        // Eight seconds of signal are fed, and only the last second, which is rate samples long,
        // is measured.
        const auto signal = sine(c.hz, rate, 8 * rate, 100'000);
        const std::int32_t peak = tailPeak(signal, rate, [&](std::int32_t x) { return bp.Step(x); });
        // A passing tone must keep more than 80% of its 100,000 amplitude, and a rejected one must
        // fall below 10%.
        if (c.passes)
            EXPECT_GT(peak, 80'000) << c.rate << " sps, " << c.hz << " Hz";
        else
            EXPECT_LT(peak, 10'000) << c.rate << " sps, " << c.hz << " Hz";
    }
}

TEST(QrsBandPass, ConstantInputSettlesNearZero)
{
    // The truncated feedback may leave a small limit cycle, never the input level.
    for (float rate : {100.0f, 200.0f, 400.0f}) {
        QrsBandPass bp = designedBandPass(rate);
        // A 250,000 level held for 2000 samples; the last 500 outputs must stay under 50.
        const std::vector<std::int32_t> level(2000, 250'000);
        EXPECT_LT(tailPeak(level, 500, [&](std::int32_t x) { return bp.Step(x); }), 50) << rate;
    }
}

// The runner gives Step()'s outputs for as long as it reports itself exact, and leaves the
// band-pass as Step() does; an input that drives an output past its 32-bit word ends that.
TEST(QrsBandPassRunner, GivesStepsOutputsWhileExactAndNoticesAWideOutput)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> input;
        bool staysExact;
    };
    // A 17 Hz sine plus a third of 2,000,000-amplitude 60 Hz hum plus noise spread over ±10,000.
    // srand(7) makes the noise repeatable.
    std::vector<std::int32_t> mixed = sine(17, 400, 3000, 300'000);
    const auto hum = sine(60, 400, 3000, 2'000'000);
    std::srand(7);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] += hum[i] / 3 + std::rand() % 20'001 - 10'000;
    // Full-scale swings at the band's centre: the filter's ripple lifts the output past 2^31.
    std::vector<std::int32_t> fullScale(2000);
    for (std::size_t i = 0; i < fullScale.size(); ++i)
        fullScale[i] = (i / 4) % 2 == 0 ? 2'147'483'647 : -2'147'483'647 - 1;
    const Case cases[] = {
        {"sine, hum and noise", mixed, true},
        {"negative sine", sine(23, 400, 1000, -1'000'000), true},
        {"a step", std::vector<std::int32_t>(500, -7'777'777), true},
        // From a cleared band-pass the first sum is b0 x, a whole multiple of the scale, where a
        // reciprocal a little too small would give one less.
        {"impulses of whole multiples of the scale", {1'000'000'000, 0, 0, 0, 0, -1'000'000'000, 0, 0}, true},
        {"full-scale square wave", fullScale, false},
    };
    for (const Case& c : cases) {
        for (const float rate : {100.0f, 200.0f, 400.0f})
        for (const bool cleared : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(rate)) + " sps" +
                         (cleared ? "" : ", after a while"));
            QrsBandPass plain = designedBandPass(rate);
            if (!cleared)
                for (const std::int32_t x : sine(20, static_cast<int>(rate), 37, 50'000))
                    plain.Step(x);
            // fits must accept the state before a runner is built from it.
            ASSERT_TRUE(QrsBandPassRunner::fits(plain));
            QrsBandPassRunner runner(plain);
            std::size_t agreed = 0;
            for (const std::int32_t x : c.input) {
                const std::int32_t expected = plain.Step(x);
                const std::int32_t got = runner.Step(x);
                // Once the runner stops reporting exact, its outputs are no longer compared.
                if (!runner.exact())
                    break;
                ASSERT_EQ(got, expected) << "sample " << agreed;
                ++agreed;
            }
            // The square wave is sure to go wide only where its swings sit in the band.
            if (rate == 400.0f || c.staysExact) {
                EXPECT_EQ(runner.exact(), c.staysExact);
            }
            if (!runner.exact())
                continue;
            // A runner that is still exact must hold the same history, last input and last output
            // as the band-pass stepped on its own.
            const QrsBandPass after = runner.state();
            EXPECT_EQ(std::vector<std::int64_t>({after.x1, after.x2, after.x3, after.x4, after.y1, after.y2, after.y3,
                                                 after.y4, after.input, after.output}),
                      std::vector<std::int64_t>({plain.x1, plain.x2, plain.x3, plain.x4, plain.y1, plain.y2, plain.y3,
                                                 plain.y4, plain.input, plain.output}));
        }
    }
}

TEST(QrsBandPassRunner, TakesOnlyTheDetectorsScaleWithSmallCoefficientsAndAWordHistory)
{
    struct Case {
        const char* name;
        void (*change)(QrsBandPass&);
        bool fits;
    };
    // Each case changes one field of a 400 sps design. Another scale is refused. A coefficient of
    // 2^27 is refused, while -(2^27 - 1) is accepted. A stored input or output outside the signed
    // 32-bit range is refused.
    const Case cases[] = {
        {"as designed", [](QrsBandPass&) {}, true},
        {"another scale", [](QrsBandPass& f) { f.scale = 1'000'000; }, false},
        {"a coefficient of 2^27", [](QrsBandPass& f) { f.a2 = std::int64_t{1} << 27; }, false},
        {"a negative coefficient just within", [](QrsBandPass& f) { f.a3 = -(std::int64_t{1} << 27) + 1; }, true},
        {"an output wider than a word", [](QrsBandPass& f) { f.y3 = std::int64_t{1} << 31; }, false},
        {"an input wider than a word", [](QrsBandPass& f) { f.x4 = -(std::int64_t{1} << 31) - 1; }, false},
    };
    for (const Case& c : cases) {
        QrsBandPass f = designedBandPass(400.0f);
        c.change(f);
        EXPECT_EQ(QrsBandPassRunner::fits(f), c.fits) << c.name;
    }
}

}  // namespace
}  // namespace mirvale
