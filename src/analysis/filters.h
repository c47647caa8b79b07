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

// Steps a band-pass of the detector's scale with the same outputs as Step() and a shorter wait
// from one output to the next. Step() waits for a1 y1, the sum and the division with its sign
// correction; here the division by the scale is one multiplication by its reciprocal, exact for
// every sum below 2^61 in magnitude, and the correction (+1 for a negative sum) reaches the
// next sum through a1 alongside the rest, off the chain. Those sums hold as long as every
// output fits its 32-bit word unwrapped and the coefficients are below 2^27: exact() tells
// whether they did, and when it says no, nothing this runner gave may be used.
class QrsBandPassRunner {
public:
    // Whether `bandPass` can be stepped here: the detector's scale and small coefficients.
    static bool fits(const QrsBandPass& bandPass)
    {
        constexpr std::int64_t limit = std::int64_t{1} << 27;
        const auto small = [](std::int64_t c) { return c > -limit && c < limit; };
        // The history holds 32-bit words, as Step() leaves it.
        const auto word = [](std::int64_t v) { return v == static_cast<std::int32_t>(v); };
        const QrsBandPass& f = bandPass;
        return f.scale == kQrsBandPassScale && small(f.b0) && small(f.a1) && small(f.a2) && small(f.a3) &&
               small(f.a4) && word(f.x1) && word(f.x2) && word(f.x3) && word(f.x4) && word(f.y1) && word(f.y2) &&
               word(f.y3) && word(f.y4);
    }

    // A band-pass that fits().
    explicit QrsBandPassRunner(const QrsBandPass& bandPass) : state_(bandPass), chain_(bandPass.y1) {}

    [[gnu::always_inline]] std::int32_t Step(std::int32_t x)
    {
        QrsBandPass& f = state_;
        const std::int64_t in = x;
        // Everything but a1 times the chain's part of the last output: all 32-bit words times
        // coefficients below 2^27, so the sum stays below 2^61.
        const std::int64_t rest = f.b0 * (in - 2 * f.x2 + f.x4) - f.a2 * f.y2 - f.a3 * f.y3 - f.a4 * f.y4 + (f.a1 & -carry_);
        // Unsigned, so that an output too wide (which exact() then reports) cannot overflow.
        const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(rest) +
                                                   static_cast<std::uint64_t>(f.a1) * static_cast<std::uint64_t>(chain_));
        // floor(sum m / 2^85) with m = ceil(2^85 / 10^7): m 10^7 - 2^85 = 9 402 368, so the
        // product's excess stays below one step of the quotient for |sum| < 2^61.8. That is the
        // quotient rounded down; truncation toward zero adds 1 to a negative sum's.
        const auto floor = static_cast<std::int64_t>((static_cast<__int128>(sum) * kReciprocal) >> 85);
        const std::int64_t up = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) >> 63);
        const std::int64_t y = floor + up;
        wide_ |= static_cast<std::uint64_t>(y - static_cast<std::int32_t>(y));
        f.x4 = f.x3;
        f.x3 = f.x2;
        f.x2 = f.x1;
        f.x1 = in;
        f.y4 = f.y3;
        f.y3 = f.y2;
        // Kept a word also after a wide output, so that no product here can overflow.
        f.y2 = static_cast<std::int32_t>(chain_ + carry_);
        chain_ = floor;
        carry_ = up;
        f.input = x;
        return static_cast<std::int32_t>(y);
    }

    // Whether every output fitted its word, so that all of them are Step()'s.
    bool exact() const { return wide_ == 0; }

    // The band-pass as Step() would have left it (meaningful when exact()).
    QrsBandPass state() const
    {
        QrsBandPass f = state_;
        f.output = static_cast<std::int32_t>(chain_ + carry_);
        f.y1 = f.output;
        return f;
    }

private:
    static constexpr __int128 kReciprocal = 3'868'562'622'766'813'360;  // ceil(2^85 / 10^7)

    QrsBandPass state_;
    std::int64_t chain_;     // the last output less its correction
    std::int64_t carry_ = 0; // the correction of the last output
    std::uint64_t wide_ = 0;
};

}  // namespace mirvale
