#pragma once
// Writes annotation files in the MIT format for the tests: 16-bit little-endian words of a 6-bit
// code and a 10-bit time step, with the SKIP, NUM, SUB, CHN and AUX words of the format.

#include <cstdint>
#include <string>
#include <vector>

namespace mirvale::test {

class MitAnnotationsWriter {
public:
    // An annotation with `code` at sample `time` (not before the one before); a SKIP goes first
    // when the step does not fit in 10 bits.
    MitAnnotationsWriter& annotation(int code, std::int64_t time)
    {
        std::int64_t step = time - time_;
        if (step > 1023) {
            skip(static_cast<std::int32_t>(step));
            step = 0;
        }
        word(code, static_cast<unsigned>(step));
        time_ = time;
        return *this;
    }
    // The interval in PDP-11 order: high half first, each half little-endian.
    MitAnnotationsWriter& skip(std::int32_t interval)
    {
        const auto bits = static_cast<std::uint32_t>(interval);
        word(59, 0);
        half(bits >> 16);
        half(bits & 0xFFFFu);
        return *this;
    }
    MitAnnotationsWriter& num(unsigned n) { return word(60, n); }
    MitAnnotationsWriter& sub(unsigned n) { return word(61, n); }
    MitAnnotationsWriter& chn(unsigned n) { return word(62, n); }
    MitAnnotationsWriter& aux(const std::string& text)
    {
        word(63, static_cast<unsigned>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        if (text.size() % 2)
            bytes_.push_back(0);
        return *this;
    }
    MitAnnotationsWriter& word(int code, unsigned value) { return half(static_cast<unsigned>(code) << 10 | value); }
    MitAnnotationsWriter& half(unsigned value)
    {
        bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
        return *this;
    }
    // The end mark.
    std::vector<std::uint8_t> finished() const
    {
        auto bytes = bytes_;
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }
    const std::vector<std::uint8_t>& unfinished() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::int64_t time_ = 0;
};

// Codes of the WFDB annotation standard used by the tests.
enum MitCode : int {
    kNormal = 1, kLbbb = 2, kPvc = 5, kApc = 8, kPaced = 12, kUnknownBeat = 13, kNoise = 14, kArtifact = 16,
    kNote = 22, kRhythm = 28, kLearn = 30, kAtrialEscape = 34, kFusionPaced = 38, kRonT = 41,
};

}  // namespace mirvale::test
