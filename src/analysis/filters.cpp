#include "analysis/filters.h"

#include <cmath>
#include <limits>
#include <new>

namespace mirvale {

namespace {

// The notch's pole radius is a float constant; its double value carries the float rounding.
constexpr double kPoleRadius = static_cast<double>(0.96f);
constexpr double kTwoPi = 6.283185307179586;

// Float outputs beyond the 32-bit range saturate instead of overflowing the conversion.
std::int32_t truncateToInt32(float value)
{
    constexpr float kMax = 2147483520.0f;  // largest float below 2^31
    constexpr float kMin = -2147483648.0f;
    if (!(value == value))
        return 0;
    if (value >= kMax)
        return value > kMax ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(kMax);
    if (value <= kMin)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// float(f(x)) where the library function works in double, as the band-pass design is written.
float roundedTan(float x) { return static_cast<float>(std::tan(static_cast<double>(x))); }
float roundedCos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

}  // namespace

// ---- notch -------------------------------------------------------------------------------

int CFilterNotch::Design()
{
    const double fs = sampleRate;
    const double f = notchFrequency;
    if (fs * 0.5 <= f)
        return -1;
    const double c = std::cos(kTwoPi * f / fs);
    const double oneMinusR = 1.0 - kPoleRadius;
    // |c| keeps the gain at exactly 1 at whichever of 0 Hz and fs/2 lies farther from the notch.
    const double d = oneMinusR * oneMinusR / ((std::fabs(c) + 1.0) * 2.0) + kPoleRadius;
    b0 = d;
    b1 = -2.0 * c * d;
    a1 = -2.0 * c * kPoleRadius;
    a2 = kPoleRadius * kPoleRadius;
    x1 = x2 = y1 = y2 = 0.0;
    return 0;
}

void CFilterNotch::Reset()
{
    Design();
}

std::int32_t CFilterNotch::Filter(std::int32_t x)
{
    FilterBlock(std::span<std::int32_t>(&x, 1));
    return x;
}

void CFilterNotch::FilterBlock(std::span<std::int32_t> samples)
{
    // The state in locals, so that it stays in registers through the block.
    const double c0 = b0, c1 = b1, d1 = a1, d2 = a2;
    double in1 = x1, in2 = x2, out1 = y1, out2 = y2;
    for (std::int32_t& sample : samples) {
        const double in = sample;
        const double y = c0 * (in + in2) + c1 * in1 - d1 * out1 - d2 * out2;
        in2 = in1;
        in1 = in;
        out2 = out1;
        out1 = y;
        sample = truncateToInt32(static_cast<float>(y));
    }
    x1 = in1;
    x2 = in2;
    y1 = out1;
    y2 = out2;
}

// ---- power-line cascade ------------------------------------------------------------------

int CFilterPowerLineInterference::Design()
{
    const std::int32_t oddCount = (harmonicSet & 1) ? (harmonicLimit + 1) / 2 - 1 : 0;
    const std::int32_t evenCount = (harmonicSet & 2) ? harmonicLimit / 2 : 0;
    // A harmonic limit below 1 asks for no harmonics, never for a negative number of them.
    const std::int32_t odd = oddCount > 0 ? oddCount : 0;
    const std::int32_t even = evenCount > 0 ? evenCount : 0;
    const std::int32_t count = 1 + odd + even;

    std::unique_ptr<CFilterNotch[]> cascade(new (std::nothrow) CFilterNotch[static_cast<std::size_t>(count)]);
    if (!cascade) {
        notchCount = 0;
        return 0;
    }
    notches = std::move(cascade);
    notchCount = count;

    const float f = static_cast<float>(mainsFrequency);
    int next = 0;
    notches[next++].notchFrequency = f;
    for (std::int32_t h = 1; h <= odd; ++h)
        notches[next++].notchFrequency = static_cast<float>(2 * h + 1) * f;
    for (std::int32_t h = 1; h <= even; ++h)
        notches[next++].notchFrequency = static_cast<float>(2 * h) * f;

    // A notch at or above half the rate cannot be designed; it keeps zero coefficients.
    for (std::int32_t i = 0; i < notchCount; ++i) {
        notches[i].sampleRate = static_cast<float>(sampleRate);
        notches[i].Design();
    }
    return 0;
}

void CFilterPowerLineInterference::Reset()
{
    for (std::int32_t i = 0; i < notchCount; ++i)
        notches[i].Reset();
}

std::int32_t CFilterPowerLineInterference::Filter(std::int32_t x)
{
    for (std::int32_t i = 0; i < notchCount; ++i)
        x = notches[i].Filter(x);
    return x;
}

void CFilterPowerLineInterference::FilterBlock(std::span<std::int32_t> samples)
{
    // Each notch sees the same sequence either way: notch by notch equals sample by sample.
    for (std::int32_t i = 0; i < notchCount; ++i)
        notches[i].FilterBlock(samples);
}

// ---- QRS band-pass -----------------------------------------------------------------------

void QrsBandPass::Design(float lowHz, float highHz)
{
    constexpr float kPi = 3.1415925f;
    // Second-order Chebyshev type I low-pass prototype, 0.5 dB ripple:
    // 1.4313875 / (s^2 + 1.4256245 s + 1.5162026), mapped to a band-pass by the bilinear transform.
    constexpr double kGain = 1.4313875;
    constexpr double kDamping = 1.4256245;
    constexpr double kPole = 1.5162026;
    constexpr double kTwicePole = 3.0324052;

    const float fs = sampleRate;
    const float e = float((highHz - lowHz) * kPi) / fs;
    const float m = float((lowHz + highHz) * kPi) / fs;
    const float k = 1.0f / roundedTan(e);
    const float v = 2.0f * roundedCos(m) / roundedCos(e);
    const double A = static_cast<double>(k) * k;
    const double B = kDamping * k;
    const double C = static_cast<float>(1.0 / (A + B + kPole));

    x1 = x2 = x3 = x4 = 0;
    y1 = y2 = y3 = y4 = 0;

    const double D = static_cast<double>(scale);
    const double vd = v;
    b0 = static_cast<std::int64_t>(D * kGain * C);
    a1 = static_cast<std::int64_t>(C * D * (2.0 * A * vd + B * vd));
    a2 = static_cast<std::int64_t>(C * D * (A * vd * vd + 2.0 * A - kTwicePole));
    a3 = static_cast<std::int64_t>(C * D * (B * vd - 2.0 * A * vd));
    a4 = static_cast<std::int64_t>(C * D * (A - B + kPole));
}

}  // namespace mirvale
