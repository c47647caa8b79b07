#include "analysis/detection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>

namespace mirvale {

namespace {

constexpr std::int32_t kInitialEnvelope = 20'000;
constexpr std::int32_t kMinBeatSpacing = 30;  // samples, at every rate: a closer crossing replaces the beat
constexpr int kLearningDetections = 3;
constexpr float kBandLowHz = 10.0f;
constexpr float kBandHighHz = 40.0f;
constexpr std::int32_t kMinHeartRate = 30;
constexpr std::int32_t kMaxHeartRate = 250;

// The detector is laid out for the recorder's rates; its energy window holds 13 values at 400 sps.
constexpr float kMinSampleRate = 100.0f;
constexpr float kMaxSampleRate = 400.0f;

std::int32_t wrappingMultiply(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

std::int32_t wrappingSubtract(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// envelope / rate for every sample: the recorder's rates are constants the compiler divides by
// without a division instruction, with the same quotient.
std::int32_t decayed(std::int32_t envelope, std::int32_t rate)
{
    switch (rate) {
    case 100:
        return envelope / 100;
    case 200:
        return envelope / 200;
    case 400:
        return envelope / 400;
    default:
        return envelope / rate;
    }
}

bool usableRate(float fs)
{
    return fs >= kMinSampleRate && fs <= kMaxSampleRate;
}

void clearResults(AnalysisResult& s)
{
    s.peak = 0;
    s.medianRR = 0;
    s.heartRate = 0;
    s.beatCount = 0;
    s.state = 0;
    s.longPause = false;
    // Nothing of an earlier page may show through the entry after the last beat.
    s.beats.fill(0);
}

void initialiseRun(AnalysisResult& s)
{
    const float fs = s.sampleRate;
    s.windowLength = static_cast<std::int16_t>(fs / 100.0f * 3.0f + 1.0f);
    s.energyLag = static_cast<std::int16_t>(fs / 100.0f * 2.0f);
    s.rateInt = static_cast<std::int32_t>(fs);
    s.decayFactor = static_cast<std::int32_t>(static_cast<float>(s.rateInt) - 2.6f);
    s.refractory = static_cast<std::int32_t>(fs * 0.125f);
    s.energyWindow.fill(0);
    s.energy = 0;
    s.envelope = kInitialEnvelope;
    s.bandPass.sampleRate = fs;
    s.bandPass.Design(kBandLowHz, kBandHighHz);
    clearResults(s);
}

// Steps the energy and its envelope over a run of band-pass outputs. The energy, the envelope
// and the window work on copies held in registers, the window as a ring the newest output is
// written into, so a step moves nothing through memory; all of it goes back into the state, the
// window oldest first, when the stepper ends. Outside the window's length the state's window is
// left alone: a detection run starts with it cleared, and moving the window only ever moves
// those zeros among themselves. Only a detection run sets the window up; before that there is
// nothing to step.
class EnergyStepper {
public:
    explicit EnergyStepper(AnalysisResult& s)
        : s_(s), length_(s.windowLength), lag_(s.energyLag), rate_(s.rateInt), decayFactor_(s.decayFactor),
          energy_(s.energy), envelope_(s.envelope),
          usable_(length_ >= 1 && length_ <= static_cast<int>(s.energyWindow.size()) && lag_ >= 0 && lag_ < length_ &&
                  rate_ > 0)
    {
        if (usable_)
            for (int k = 0; k < length_; ++k)
                ring_[static_cast<std::size_t>(k)] = s.energyWindow[static_cast<std::size_t>(k)];
        next_ = static_cast<unsigned>(length_);
    }
    ~EnergyStepper()
    {
        s_.energy = energy_;
        s_.envelope = envelope_;
        if (usable_)
            for (int k = 0; k < length_; ++k)
                s_.energyWindow[static_cast<std::size_t>(k)] = at(k);
    }
    EnergyStepper(const EnergyStepper&) = delete;
    EnergyStepper& operator=(const EnergyStepper&) = delete;

    // Inlined into each pass, so that the copies live in registers through its loop.
    [[gnu::always_inline]] void step(std::int32_t y)
    {
        if (!usable_)
            return;
        // The values the energy needs, read before the window moves: what will stand at K and at 0.
        const std::int32_t atLag = lag_ + 1 < length_ ? at(lag_ + 1) : y;
        const std::int32_t oldest = length_ > 1 ? at(1) : y;
        ring_[next_ & kRingMask] = y;
        ++next_;
        energy_ = wrappingSubtract(wrappingMultiply(atLag, atLag), wrappingMultiply(oldest, y));
        if (envelope_ < energy_)
            envelope_ = energy_;
        envelope_ = decayed(envelope_, rate_) * decayFactor_;
    }
    std::int32_t energy() const { return energy_; }
    std::int32_t envelope() const { return envelope_; }

private:
    static constexpr unsigned kRingSize = 16;  // a power of two above the longest window
    static constexpr unsigned kRingMask = kRingSize - 1;
    static_assert(kRingSize >= std::tuple_size_v<decltype(AnalysisResult::energyWindow)>);

    // The window's entry k, oldest first.
    std::int32_t at(int k) const { return ring_[(next_ - static_cast<unsigned>(length_) + static_cast<unsigned>(k)) & kRingMask]; }

    AnalysisResult& s_;
    const int length_;
    const int lag_;
    const std::int32_t rate_;
    const std::int32_t decayFactor_;
    std::int32_t energy_;
    std::int32_t envelope_;
    const bool usable_;
    std::array<std::int32_t, kRingSize> ring_{};
    unsigned next_ = 0;
};

// Steps the band-pass and, with its output, the energy for one detection run. The band-pass
// works on a copy held in registers, put back into the state when the run ends.
class SampleStepper {
public:
    explicit SampleStepper(AnalysisResult& s) : s_(s), bandPass_(s.bandPass), energy_(s) {}
    ~SampleStepper() { s_.bandPass = bandPass_; }
    SampleStepper(const SampleStepper&) = delete;
    SampleStepper& operator=(const SampleStepper&) = delete;

    [[gnu::always_inline]] void step(std::int32_t x) { energy_.step(bandPass_.Step(x)); }
    std::int32_t energy() const { return energy_.energy(); }
    std::int32_t envelope() const { return energy_.envelope(); }

private:
    AnalysisResult& s_;
    QrsBandPass bandPass_;
    EnergyStepper energy_;
};

// The passes of a detection run take any stepper with step(sample), energy() and envelope():
// the SampleStepper, or the run at a recorder's rate with its values in locals. Inlined, so that
// those stay in registers.

// Runs the filter and envelope over the first two seconds so that the learning pass starts settled.
template <class Stepper>
[[gnu::always_inline]] inline void warmUp(AnalysisResult& s, Stepper& stepper, std::span<const std::int32_t> samples)
{
    const std::size_t count = std::min<std::size_t>(samples.size(), static_cast<std::size_t>(std::max(2 * s.rateInt - 1, 0)));
    for (std::size_t i = 0; i < count; ++i)
        stepper.step(samples[i]);
}

// Lets the envelope learn the page's QRS energy over its first three detections.
template <class Stepper>
[[gnu::always_inline]] inline void learn(AnalysisResult& s, Stepper& stepper, std::span<const std::int32_t> samples)
{
    int detections = 0;
    for (std::size_t i = 1; i < samples.size() && detections < kLearningDetections; ++i) {
        stepper.step(samples[i - 1]);
        if (s.state == 0) {
            if (stepper.energy() > stepper.envelope()) {
                s.state = 1;
                s.peak = stepper.envelope();
            }
        } else {
            s.state = static_cast<std::int16_t>(s.state + 1);
            if (s.state > s.refractory) {
                ++detections;
                s.peak = 0;
                s.state = 0;
            } else if (s.peak < stepper.envelope()) {
                s.peak = stepper.envelope();
            }
        }
    }
}

// A crossing opens a candidate; the candidate follows the envelope's peak and is confirmed
// `refractory` samples after the crossing.
template <class Stepper>
[[gnu::always_inline]] inline void detect(AnalysisResult& s, Stepper& stepper, std::span<const std::int32_t> samples)
{
    s.state = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto p = static_cast<std::int32_t>(i) - s.energyLag;
        stepper.step(samples[i - 1]);
        if (s.state == 0) {
            if (stepper.energy() > stepper.envelope()) {
                s.state = 1;
                if (s.beatCount > 0 && p - s.beats[s.beatCount - 1] < kMinBeatSpacing)
                    --s.beatCount;
                s.beats[s.beatCount] = p;
                s.peak = stepper.envelope();
            }
            continue;
        }
        s.state = static_cast<std::int16_t>(s.state + 1);
        if (s.state > s.refractory) {
            ++s.beatCount;
            s.peak = 0;
            s.state = 0;
            if (s.beatCount >= kMaxBeats)
                return;
        } else if (s.peak < stepper.envelope()) {
            s.beats[s.beatCount] = p;
            s.peak = stepper.envelope();
        }
    }
}

// The detection run at one of the recorder's rates (100, 200 or 400 sps), with the same
// passes as with the SampleStepper and a stepper whose every value carried from one sample to
// the next is a local of this function: the band-pass stepped by QrsBandPassRunner,
// the energy window as a ring, the envelope carried as its quotient by the rate. The envelope
// never falls below 0 in a run, so that quotient is rounded down, and the larger of two values has
// the larger one: the next quotient is (decay quotient) / rate, a multiplication by the rate's
// reciprocal, while the envelope itself, decay times the quotient, is off that chain.
// False when the state is not such a run's start (nothing is changed then) or when the runner
// lost its exactness (the state is then spoilt and the run is to be done again the other way).
template <int Rate>
bool detectAtRecorderRate(AnalysisResult& s, std::span<const std::int32_t> samples)
{
    constexpr int kLength = Rate / 100 * 3 + 1;
    constexpr int kLag = Rate / 100 * 2;
    constexpr std::int32_t kDecay = Rate - 3;  // trunc(rate - 2.6)
    // floor(v / Rate) = (v m) >> shift for every v below 2^31 with m = ceil(2^shift / Rate) when
    // the excess m Rate - 2^shift times 2^31 stays below 2^shift.
    constexpr int kShift = [] {
        int shift = 32;
        for (;; ++shift) {
            const std::uint64_t m = ((std::uint64_t{1} << shift) + Rate - 1) / Rate;
            if ((m * Rate - (std::uint64_t{1} << shift)) << 31 < (std::uint64_t{1} << shift))
                return shift;
        }
    }();
    constexpr std::uint64_t kDecayedReciprocal = ((std::uint64_t{1} << kShift) + Rate - 1) / Rate * kDecay;
    // The largest quotient times that reciprocal fits 64 bits.
    static_assert(kDecayedReciprocal <= UINT64_MAX / (0x7fffffffu / Rate));
    static_assert(kLag + 1 < kLength && kLength <= std::tuple_size_v<decltype(AnalysisResult::energyWindow)>);

    if (s.rateInt != Rate || s.windowLength != kLength || s.energyLag != kLag || s.decayFactor != kDecay ||
        s.envelope < 0 || !QrsBandPassRunner::fits(s.bandPass))
        return false;

    QrsBandPassRunner bandPass(s.bandPass);
    constexpr unsigned kMask = 15;
    std::array<std::int32_t, kMask + 1> ring{};
    for (int k = 0; k < kLength; ++k)
        ring[static_cast<std::size_t>(k)] = s.energyWindow[static_cast<std::size_t>(k)];
    unsigned next = kLength;
    std::int32_t energy = s.energy;
    std::int32_t envelope = s.envelope;
    auto quotient = static_cast<std::uint32_t>(envelope) / Rate;
    const auto advance = [&](std::int32_t x) __attribute__((always_inline)) {
        const std::int32_t y = bandPass.Step(x);
        const std::int32_t atLag = ring[(next - kLength + kLag + 1) & kMask];
        const std::int32_t oldest = ring[(next - kLength + 1) & kMask];
        ring[next & kMask] = y;
        ++next;
        energy = wrappingSubtract(wrappingMultiply(atLag, atLag), wrappingMultiply(oldest, y));
        // The energy's quotient counts only when it is the larger one, which it seldom is; the
        // envelope is decay times the quotient, (Rate - 3) q.
        std::uint32_t larger = quotient;
        if (static_cast<std::int64_t>(energy) >= static_cast<std::int64_t>(quotient + 1) * Rate) [[unlikely]]
            larger = static_cast<std::uint32_t>(energy) / Rate;
        envelope = static_cast<std::int32_t>(larger * Rate - 3 * larger);
        quotient = static_cast<std::uint32_t>((std::uint64_t{larger} * kDecayedReciprocal) >> kShift);
    };

    struct {
        decltype(advance)& to;
        const std::int32_t& energyNow;
        const std::int32_t& envelopeNow;
        [[gnu::always_inline]] void step(std::int32_t x) { to(x); }
        std::int32_t energy() const { return energyNow; }
        std::int32_t envelope() const { return envelopeNow; }
    } stepper{advance, energy, envelope};
    warmUp(s, stepper, samples);
    learn(s, stepper, samples);
    detect(s, stepper, samples);

    s.bandPass = bandPass.state();
    for (int k = 0; k < kLength; ++k)
        s.energyWindow[static_cast<std::size_t>(k)] = ring[(next - kLength + static_cast<unsigned>(k)) & kMask];
    s.energy = energy;
    s.envelope = envelope;
    return bandPass.exact();
}

// Index range [from, to] clipped to the page.
struct Span {
    std::int64_t first;
    std::int64_t last;
};

Span clip(std::int64_t from, std::int64_t to, std::size_t n)
{
    return {std::max<std::int64_t>(from, 0), std::min<std::int64_t>(to, static_cast<std::int64_t>(n) - 1)};
}

std::int64_t pageMean(std::span<const std::int32_t> samples, Span range)
{
    std::int64_t sum = 0;
    for (std::int64_t k = range.first; k <= range.last; ++k)
        sum += samples[static_cast<std::size_t>(k)];
    const std::int64_t count = range.last - range.first + 1;
    return count > 0 ? sum / count : 0;
}

// Moves a beat onto the page sample farthest from the local mean (the last such sample on a tie).
std::int32_t refinePosition(std::span<const std::int32_t> samples, std::int32_t p, std::int32_t w)
{
    const std::int64_t mean = pageMean(samples, clip(std::int64_t{p} - 2 * w, std::int64_t{p} + 2 * w - 1, samples.size()));
    const auto deviation = [&](std::int64_t k) -> std::int64_t { return std::abs(samples[static_cast<std::size_t>(k)] - mean); };
    const Span around = clip(std::int64_t{p} - w, std::int64_t{p} + w, samples.size());

    std::int64_t largest = deviation(std::max(p, 0));
    for (std::int64_t k = around.first; k <= around.last; ++k)
        largest = std::max(largest, deviation(k));
    std::int32_t position = 0;
    for (std::int64_t k = around.first; k <= around.last; ++k) {
        if (deviation(k) == largest)
            position = static_cast<std::int32_t>(k);
    }
    return position;
}

void refineBeats(AnalysisResult& s, std::span<const std::int32_t> samples)
{
    const auto w = static_cast<std::int32_t>(s.sampleRate / 200.0f * 7.0f);
    for (std::int32_t j = 0; j < s.beatCount; ++j)
        s.beats[j] = refinePosition(samples, s.beats[j], w);
}

// rrList[i] = beats[i+1] - beats[i] for every counted beat; the last one reaches the entry after it.
void fillRrList(const AnalysisResult& s, RrList& rrList)
{
    for (std::int32_t i = 0; i < s.beatCount; ++i)
        rrList[i] = s.beats[i + 1] - s.beats[i];
}

void measureRate(AnalysisResult& s, RrList& rrList)
{
    fillRrList(s, rrList);
    // The interval after the last beat is left out of the sort and the median.
    const std::int32_t sorted = s.beatCount - 1;
    std::sort(rrList.begin(), rrList.begin() + sorted);
    s.medianRR = rrList[s.beatCount / 2];
    if (std::int64_t{rrList[sorted - 1]} > 3 * std::int64_t{s.medianRR})
        s.longPause = true;
    s.heartRate = s.medianRR > 0 ? static_cast<std::int32_t>(s.sampleRate * 60.0f / static_cast<float>(s.medianRR)) : 0;
}

// Drops the last beat and the first beat when their beat windows do not fit. The bound is a
// quarter of the page's sample count, so the last beat goes whenever it lies past the first quarter.
void dropEdgeBeats(AnalysisResult& s, std::size_t n)
{
    const std::int64_t before = std::int64_t{s.medianRR} * 35 / 100;
    const std::int64_t after = std::int64_t{s.medianRR} * 65 / 100;
    const std::int64_t bound = static_cast<std::int64_t>(n / 4) - 1;
    const auto outside = [&](std::int64_t beat) { return beat - before <= 0 || beat + after > bound; };

    if (outside(s.beats[s.beatCount - 1]))
        --s.beatCount;
    if (outside(s.beats[0])) {
        --s.beatCount;
        for (std::int32_t i = 0; i < s.beatCount; ++i)
            s.beats[i] = s.beats[i + 1];
    }
}

}  // namespace

void energyStep(AnalysisResult& s, std::int32_t y)
{
    EnergyStepper stepper(s);
    stepper.step(y);
}

void detectBeats(AnalysisResult& s, std::span<const std::int32_t> samples, RrList& rrList)
{
    if (!usableRate(s.sampleRate)) {
        clearResults(s);
        return;
    }
    initialiseRun(s);
    const bool done = s.rateInt == 400   ? detectAtRecorderRate<400>(s, samples)
                      : s.rateInt == 200 ? detectAtRecorderRate<200>(s, samples)
                      : s.rateInt == 100 ? detectAtRecorderRate<100>(s, samples)
                                         : false;
    if (!done) {
        initialiseRun(s);
        SampleStepper stepper(s);
        warmUp(s, stepper, samples);
        learn(s, stepper, samples);
        detect(s, stepper, samples);
    }
    refineBeats(s, samples);
    if (s.beatCount < 4)
        return;

    measureRate(s, rrList);
    dropEdgeBeats(s, samples.size());
    fillRrList(s, rrList);
    if (s.heartRate < kMinHeartRate || s.heartRate > kMaxHeartRate)
        s.heartRate = 0;
}

void adoptDetection(AnalysisResult& s, const AnalysisResult& d)
{
    s.bandPass = d.bandPass;
    s.energyWindow = d.energyWindow;
    s.windowLength = d.windowLength;
    s.energyLag = d.energyLag;
    s.energy = d.energy;
    s.envelope = d.envelope;
    s.rateInt = d.rateInt;
    s.decayFactor = d.decayFactor;
    s.refractory = d.refractory;
    s.peak = d.peak;
    s.state = d.state;
    s.beats = d.beats;
    s.beatCount = d.beatCount;
    s.medianRR = d.medianRR;
    s.heartRate = d.heartRate;
    s.longPause = d.longPause;
}

HeartRateClass heartRateClass(std::int32_t heartRate)
{
    if (heartRate < 60)
        return HeartRateClass::Brady;
    if (heartRate > 100)
        return HeartRateClass::Techy;
    return HeartRateClass::Normal;
}

const char* heartRateKey(std::int32_t heartRate)
{
    switch (heartRateClass(heartRate)) {
    case HeartRateClass::Brady:
        return "brady";
    case HeartRateClass::Techy:
        return "techy";
    case HeartRateClass::Normal:
        break;
    }
    return "normal";
}

}  // namespace mirvale
