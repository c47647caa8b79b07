#pragma once
// Reference beats to measure the beat detection against: the beats of a WFDB annotation file in
// the MIT format (.atr and its kin) or of a CSV of beat sample positions. Only beats count;
// rhythm changes, noise and other labels of the reference are left out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

struct ReferenceBeats {
    std::vector<std::int64_t> samples;   // beat positions in the reference's samples, ascending
    std::optional<double> sampleRate;    // the reference's rate when it or its record header tells
    std::size_t otherLabels = 0;         // annotations read that are not beats
};

enum class ReferenceStatus {
    Ok,
    CannotOpen,   // missing, unreadable, not a regular file
    Malformed,    // not an annotation file or CSV of beats
    NoRate,       // an annotation file without a rate from anywhere
};

struct ReferenceOutcome {
    ReferenceStatus status = ReferenceStatus::Ok;
    std::string message;   // for the user when status is not Ok; names the file
    ReferenceBeats beats;
};

// Beat codes of the WFDB annotation standard: N L R B A a J S V r F e j n E / f Q ?
bool isBeatCode(int code);
bool isBeatSymbol(std::string_view symbol);

// A sample rate in samples per second as written (e.g. "360" or "128.5"), when it is one a
// reference can have (1 to 100000).
std::optional<double> referenceRate(std::string_view text);

// The bytes of an MIT-format annotation file. A problem is described without the file's name.
ReferenceOutcome parseMitAnnotations(std::span<const std::uint8_t> bytes);
// A CSV of beats: an optional header line, then `sample[,symbol]` per line. Lines whose symbol
// is not a beat code are left out; without a symbol every line is a beat.
ReferenceOutcome parseBeatCsv(std::string_view text);
// The sampling frequency on the record line of a WFDB header (.hea); WFDB's 250 Hz when the line
// gives none, nothing when the text has no usable record line.
std::optional<double> headerSampleRate(std::string_view text);

// Reads `file`: a CSV when its name ends in .csv, an MIT-format annotation file otherwise. The
// rate of an annotation file is `rate` when given, else its own time-resolution note, else the
// record header of the same name beside it (100.atr -> 100.hea). A CSV has no rate of its own
// unless `rate` is given: its positions are then taken to be at the recording's rate.
ReferenceOutcome readReferenceBeats(const std::filesystem::path& file, std::optional<double> rate = std::nullopt);

}  // namespace mirvale
