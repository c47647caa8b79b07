#pragma once
// Inside the formats library: the readers of the two file families, the conversion of a channel
// to the record's unit and rate, and the error they all throw.

#include "formats/imported_recording.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvale::formats {

// Caught at the library's boundary and turned into an outcome; the message names the file.
struct FormatError : std::runtime_error {
    FormatError(FormatStatus status, const std::string& message) : std::runtime_error(message), status(status) {}
    FormatStatus status;
};

// Throws a FormatError whose message is "'file': what".
[[noreturn]] void fail(FormatStatus status, const std::filesystem::path& file, const std::string& what);

// Part done of a read, 0..1; false cancels (the reader then throws).
using ReadProgress = std::function<bool(double done)>;

// One channel's samples as the file stores them, and how they map to its physical unit.
struct ChannelSamples {
    std::vector<std::int32_t> digital;
    double unitsPerStep = 1.0;       // physical value of one digital step
    double physicalAtZero = 0.0;     // physical value of digital 0
    std::int64_t digitalMin = 0;     // the range the storage allows
    std::int64_t digitalMax = 0;
};

RecordingLayout readEdfLayout(const std::filesystem::path& file);
ChannelSamples readEdfChannel(const std::filesystem::path& file, int channel, const ReadProgress& progress);

RecordingLayout readWfdbLayout(const std::filesystem::path& file);
ChannelSamples readWfdbChannel(const std::filesystem::path& file, int channel, const ReadProgress& progress);

// 0.1 uV per one of `unit` ("uV", "mV", "V", ...); 0 when the unit is not a voltage.
double sampleUnitsPer(const std::string& unit);

// Refuses, before any sample is read, a channel whose unit is no voltage, whose rate is absurd,
// that holds no samples, or whose samples at the analysis rate would not fit a .ECG file.
void checkChannel(const std::filesystem::path& file, const SignalChannel& signal);

// The channel, once checkChannel took it, in 0.1 uV at analysisSampleRate(signal.sampleRate),
// resampled when the rates differ. Throws on an absurd scale.
std::vector<std::int32_t> analysedSamples(const std::filesystem::path& file, const SignalChannel& signal,
                                          const ChannelSamples& channel, const ReadProgress& progress);

}  // namespace mirvale::formats
