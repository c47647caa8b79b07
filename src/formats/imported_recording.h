#pragma once
// A recording of another format (EDF, EDF+, BDF, BDF+, or a WFDB record) opened for analysis.
// One channel is taken, converted to the record's sample unit (0.1 uV) and, when its rate is not
// one the analysis takes (100, 200, 400), resampled to 200 or 400 samples per second. The result
// is held in memory only and read as the sample data of a .ECG file is, so every page is
// analysed exactly as a .ECG holding the same samples would be. Nothing is ever written.

#include "record/local_date_time.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirvale {

enum class RecordingFormat {
    EcgFile,  // the recorder's own .ECG
    Edf,      // .edf and .bdf, with or without the "+"
    Wfdb,     // the .hea header of a WFDB record
};

// By the name's extension, in any case: .edf and .bdf, .hea; everything else is a .ECG.
RecordingFormat recordingFormatOf(const std::filesystem::path& file);

struct SignalChannel {
    std::string label;
    std::string unit;            // the physical dimension as the file gives it
    double sampleRate = 0.0;     // samples per second in the file
    std::int64_t sampleCount = 0;
    bool ecgLead = false;        // the label names an ECG lead and the unit is a voltage
};

// What a file's header says, read before any sample.
struct RecordingLayout {
    std::string formatName;              // "EDF+", "BDF", "WFDB" ...
    std::vector<SignalChannel> channels;
    // The start from the header. A WFDB record may give only the time of day (0:00:00 when it
    // gives none): the date fields are 0 then, and `time` counts from a day of no meaning so
    // that later clock times follow from it.
    std::optional<LocalDateTime> start;

    std::vector<int> ecgChannels() const;  // indices of the channels that name an ECG lead
};

// The analysis rate for a file's rate: 100, 200 and 400 stay; a rate above 200 goes to 400 so
// that no bandwidth the file has up to 200 Hz is lost, any other to 200.
int analysisSampleRate(double fileSampleRate);

// A file's rate as the messages write it: "360", "128.5".
std::string rateText(double samplesPerSecond);

struct ImportedRecording {
    std::filesystem::path path;
    RecordingLayout layout;
    int channel = 0;                     // index into layout.channels
    int sampleRate = 0;                  // of `samples`: 100, 200 or 400
    std::vector<std::int32_t> samples;   // 0.1 uV

    const SignalChannel& signal() const { return layout.channels[static_cast<std::size_t>(channel)]; }
    bool resampled() const { return signal().sampleRate != sampleRate; }
    // The bytes the samples would take in a .ECG file after its header.
    std::int64_t dataBytes() const { return static_cast<std::int64_t>(samples.size()) * 4; }
    // The record's readSamples over memory: up to `byteCount` bytes of 32-bit little-endian
    // sample data at `byteOffset` (kDataStart plus a multiple of 4), never past the data or the
    // buffer. Returns the bytes given.
    std::int64_t readSamples(std::int64_t byteOffset, std::int64_t byteCount, std::span<std::uint8_t> buffer) const;
};

enum class FormatStatus {
    Ok,
    CannotOpen,   // a file is missing or unreadable
    BadFile,      // not a file of its format, or a header or data that cannot be taken
    NoChannel,    // no channel names an ECG lead, or the chosen one does not exist
    Cancelled,
};

struct LayoutOutcome {
    FormatStatus status = FormatStatus::Ok;
    std::string message;                 // names the file and what is wrong
    RecordingLayout layout;
};

struct FormatOutcome {
    FormatStatus status = FormatStatus::Ok;
    std::string message;
    std::optional<ImportedRecording> recording;
};

// Called now and then with the part done (0..1); returning false cancels.
using FormatProgress = std::function<bool(double done)>;

// The header of an EDF-family file or a WFDB record.
LayoutOutcome readRecordingLayout(const std::filesystem::path& file);

// Reads the channel `channel` (from 0), or the first that names an ECG lead when none is given.
FormatOutcome importRecording(const std::filesystem::path& file, std::optional<int> channel = std::nullopt,
                              const FormatProgress& progress = {});

}  // namespace mirvale
