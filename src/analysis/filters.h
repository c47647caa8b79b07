#pragma once
// Sample filters: the IIR notch, the power-line cascade built from notches, and the
// fixed-point QRS band-pass that feeds the beat detector.

#include <cstdint>
#include <memory>
#include <span>

namespace mirvale {

class CFilter {
public:
    virtual ~CFilter() = default;
    virtual int Design() = 0;  // 0 on success, -1 on failure
    virtual void Reset() = 0;
    virtual std::int32_t Filter(std::int32_t x) = 0;
};

class CFilterNotch final : public CFilter {
public:
    int Design() override;
    void Reset() override;
    std::int32_t Filter(std::int32_t x) override;
    // Filter() over every sample of `samples` in place.
    void FilterBlock(std::span<std::int32_t> samples);

    float sampleRate = 0.0f;
    double x1 = 0, x2 = 0;
    double y1 = 0, y2 = 0;
    double b0 = 0, b1 = 0;  // b2 = b0
    double a1 = 0, a2 = 0;
    float notchFrequency = 50.0f;
};

class CFilterPowerLineInterference final : public CFilter {
public:
    int Design() override;
    void Reset() override;
    std::int32_t Filter(std::int32_t x) override;
    // Filter() over every sample of `samples` in place, a notch at a time: each notch's state
    // stays in registers for the whole block instead of going through memory on every sample.
    void FilterBlock(std::span<std::int32_t> samples);

    std::int32_t sampleRate = 800;
    std::int32_t mainsFrequency = 50;
    std::int32_t harmonicSet = 1;    // bit 0 odd harmonics, bit 1 even harmonics
    std::int32_t harmonicLimit = 1;  // highest harmonic order considered
    std::unique_ptr<CFilterNotch[]> notches;
    std::int32_t notchCount = 0;
};

inline constexpr std::int64_t kQrsBandPassScale = 10'000'000;

// Fourth-order Chebyshev band-pass on 64-bit fixed point (coefficients times `scale`).
struct QrsBandPass {
    void Design(float lowHz, float highHz);
    // Inline: the detector steps it for every sample of a page.
    std::int32_t Step(std::int32_t x)
    {
        const std::int64_t in = x;
        // b0 (x - 2 x2 + x4) + a1 y1 - a2 y2 - a3 y3 - a4 y4, with the term of the output just
        // made added last: integer sums are the same in any order, and the next output waits for
        // one multiplication and one addition instead of four additions.
        const std::int64_t s = (b0 * (in - 2 * x2 + x4) - a2 * y2 - a3 * y3 - a4 * y4) + a1 * y1;
        // The quotient is kept as a 32-bit value: the outputs wrap like the 32-bit words they
        // are. The detector's scale is a constant the compiler can divide by without a division
        // instruction; the quotient is the same either way.
        const std::int64_t quotient = scale == kQrsBandPassScale ? s / kQrsBandPassScale : s / scale;
        const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(quotient)));
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = in;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = y;
        input = x;
        output = y;
        return y;
    }

    float sampleRate = 0.0f;
    std::int64_t scale = kQrsBandPassScale;
    std::int64_t b0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0;
    std::int64_t x1 = 0, x2 = 0, x3 = 0, x4 = 0;
    std::int64_t y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    std::int32_t input = 0, output = 0;
};

}  // namespace mirvale
