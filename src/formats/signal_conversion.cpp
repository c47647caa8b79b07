/*
 * Converts a channel from the digital values its file stores into the record's 0.1 uV samples at
 * an analysis rate. sampleUnitsPer maps the unit text to a factor. checkChannel uses that factor,
 * the rate and the sample count to refuse a channel from its header alone. analysedSamples then
 * checks the gain and converts each value. When the rates differ, it passes the channel as floats
 * through libsamplerate's best sinc converter. Every failure throws through fail.
 */
#include "formats/format_readers.h"

#include "record/record_file.h"

#include <samplerate.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

namespace mirvale::formats {

namespace {

// Rates outside this range are no ECG recording but a damaged or mistaken header.
constexpr double kMinRate = 50.0;
constexpr double kMaxRate = 50000.0;
// The analysed samples must fit a .ECG file, as the paging arithmetic assumes.
constexpr std::int64_t kMaxSamples = (kMaxRecordFileLength - kDataStart) / kSampleBytes;

// Rounds to the nearest integer and clamps into int32, so the cast cannot overflow: 2.5e9 becomes
// 2147483647.
std::int32_t clampedSample(double value)
{
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(value), lo, hi));
}

// Sinc resampling of the whole channel, in chunks so that progress can be told.
std::vector<std::int32_t> resampled(const std::filesystem::path& file, const std::vector<float>& input, double ratio,
                                    const ReadProgress& progress)
{
    int error = 0;
    // The state is made for one channel, and src_delete frees it however the function is left.
    const std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> state(src_new(SRC_SINC_BEST_QUALITY, 1, &error),
                                                                      src_delete);
    if (!state)
        fail(FormatStatus::BadFile, file, std::string("cannot resample: ") + src_strerror(error));
    constexpr long kChunk = 1 << 15;
    const auto total = static_cast<std::int64_t>(input.size());
    // The output is cut to floor(total × ratio): 3600 samples at 360 per second, with ratio 10/9,
    // give 4000.
    const auto wanted = static_cast<std::int64_t>(std::floor(double(total) * ratio));
    // Sized for one chunk's output at this ratio, plus a margin for samples the filter releases
    // late.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(kChunk * ratio)) + 256);
    std::vector<std::int32_t> samples;
    samples.reserve(static_cast<std::size_t>(wanted));
    std::int64_t used = 0;
    for (;;) {
        SRC_DATA data{};
        data.data_in = input.data() + used;
        data.input_frames = static_cast<long>(std::min<std::int64_t>(kChunk, total - used));
        // Setting end_of_input on the last chunk makes the converter flush. Later passes feed zero
        // frames and collect what is left.
        data.end_of_input = used + data.input_frames == total;
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = ratio;
        if (const int failed = src_process(state.get(), &data))
            fail(FormatStatus::BadFile, file, std::string("cannot resample: ") + src_strerror(failed));
        used += data.input_frames_used;
        for (long i = 0; i < data.output_frames_gen && std::int64_t(samples.size()) < wanted; ++i)
            samples.push_back(clampedSample(out[static_cast<std::size_t>(i)]));
        // The loop ends when a pass yields nothing after the input is done, or when a pass neither
        // consumes nor yields anything.
        if (data.output_frames_gen == 0 && (data.end_of_input || data.input_frames_used == 0))
            break;
        // Progress counts the input consumed, not the output made.
        if (progress && !progress(double(used) / double(total)))
            fail(FormatStatus::Cancelled, file, "cancelled");
    }
    return samples;
}

}  // namespace

double sampleUnitsPer(const std::string& unit)
{
    // Spaces are dropped, a leading micro sign becomes u, and then case is dropped, so "µV "
    // becomes "uv". The result is how many 0.1 uV one unit makes: 1 uV is 10, 1 mV is 10^4.
    std::string name;
    for (const char c : unit)
        if (!std::isspace(static_cast<unsigned char>(c)))
            name += c;
    // The micro sign in UTF-8 and in Latin-1, and the letter u that stands for it.
    for (const std::string micro : {"\xC2\xB5", "\xB5", "\xCE\xBC"})
        if (name.starts_with(micro))
            name = "u" + name.substr(micro.size());
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "uv")
        return 10.0;
    if (name == "mv")
        return 1e4;
    if (name == "v")
        return 1e7;
    if (name == "nv")
        return 1e-2;
    return 0.0;
}

void checkChannel(const std::filesystem::path& file, const SignalChannel& signal)
{
    const std::string name = "channel '" + signal.label + "'";
    if (sampleUnitsPer(signal.unit) <= 0.0)
        fail(FormatStatus::BadFile, file, name + " is in '" + signal.unit + "', not a voltage (uV, mV or V)");
    // The test is written as a negation so that a NaN rate is refused too.
    if (!(signal.sampleRate >= kMinRate && signal.sampleRate <= kMaxRate))
        fail(FormatStatus::BadFile, file, name + " has a sample rate of " + rateText(signal.sampleRate) +
                                              " per second, outside " + rateText(kMinRate) + " to " + rateText(kMaxRate));
    if (signal.sampleCount <= 0)
        fail(FormatStatus::BadFile, file, name + " holds no samples");
    // Before anything is read: a file far too long for memory is refused, not allocated.
    const int rate = analysisSampleRate(signal.sampleRate);
    // The length at the analysis rate is compared, not the length in the file: 10^6 samples at 360
    // per second become about 1.11 million at 400.
    if (double(signal.sampleCount) * rate / signal.sampleRate > double(kMaxSamples))
        fail(FormatStatus::BadFile, file, name + " is too long: more than " + std::to_string(kMaxSamples) +
                                              " samples at " + std::to_string(rate) + " per second");
}

std::vector<std::int32_t> analysedSamples(const std::filesystem::path& file, const SignalChannel& signal,
                                          const ChannelSamples& channel, const ReadProgress& progress)
{
    const std::string name = "channel '" + signal.label + "'";
    const double perUnit = sampleUnitsPer(signal.unit);
    // One digital step and the full scale in 0.1 uV: a step of less than a thousandth of that
    // or a full scale that does not fit the record's 32-bit samples is a damaged header.
    const double step = channel.unitsPerStep * perUnit;
    const double zero = channel.physicalAtZero * perUnit;
    const double fullScale = std::max(std::abs(zero + step * double(channel.digitalMin)),
                                      std::abs(zero + step * double(channel.digitalMax)));
    if (!std::isfinite(step) || !std::isfinite(zero) || std::abs(step) < 1e-3 ||
        fullScale > double(std::numeric_limits<std::int32_t>::max()))
        fail(FormatStatus::BadFile, file, name + " has an absurd gain: one step of " + rateText(step / 10.0) +
                                              " uV and a full scale of " + rateText(fullScale / 1e4) + " mV");
    if (channel.digital.empty())
        fail(FormatStatus::BadFile, file, name + " holds no samples");
    // For example, 360 per second gives a ratio of 400/360; 200 gives exactly 1.
    const double ratio = analysisSampleRate(signal.sampleRate) / signal.sampleRate;

    // With equal rates, each value is converted and rounded directly, with no float in between.
    if (ratio == 1.0) {
        std::vector<std::int32_t> samples(channel.digital.size());
        std::transform(channel.digital.begin(), channel.digital.end(), samples.begin(),
                       [&](std::int32_t d) { return clampedSample(zero + step * d); });
        return samples;
    }
    // Resampling works on floats, the type src_process takes.
    std::vector<float> physical(channel.digital.size());
    std::transform(channel.digital.begin(), channel.digital.end(), physical.begin(),
                   [&](std::int32_t d) { return static_cast<float>(zero + step * d); });
    return resampled(file, physical, ratio, progress);
}

}  // namespace mirvale::formats
