#pragma once
// EDF, BDF and WFDB files written by the tests: EDF+ and BDF+ through EDFlib, WFDB records
// (formats 16 and 212) by a small writer of the tests' own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mirvale::test {

struct EdfSignal {
    std::string label = "ECG II";
    std::string unit = "uV";
    int rate = 200;                  // samples per data record of one second
    double physicalMin = -3276.8;
    double physicalMax = 3276.7;
    int digitalMin = -32768;
    int digitalMax = 32767;
    std::vector<int> digital;        // a whole number of seconds
};

struct EdfStart {
    int year = 2024, month = 5, day = 14, hour = 9, minute = 30, second = 0;
};

// An EDF+ (or, with `bdf`, BDF+) file of `channels`, all of the same length in seconds.
// Throws std::runtime_error when EDFlib refuses.
void writeEdf(const std::filesystem::path& file, bool bdf, const std::vector<EdfSignal>& channels,
              const EdfStart& start = {});

// The digital values that store `samples` (0.1 uV) exactly with EdfSignal's default scale for
// EDF, or with `bdfExactSignal` for BDF.
EdfSignal bdfExactSignal(const std::vector<std::int32_t>& samples, const std::string& label = "ECG II");

struct WfdbSignal {
    std::string description = "MLII";
    int format = 212;                // 16 or 212
    std::string gain = "200(1024)/mV";
    std::vector<int> digital;        // the adc values
};

// `name`.hea and `name`.dat in `dir`, every signal interleaved in the one .dat (all of the same
// format and length). `recordLineTail` follows "name nsig rate nsamp" on the record line.
// Returns the header's path.
std::filesystem::path writeWfdb(const std::filesystem::path& dir, const std::string& name, double rate,
                                const std::vector<WfdbSignal>& channels, const std::string& recordLineTail = "");

// The bytes of format 212: pairs of 12-bit samples in three bytes.
std::vector<std::uint8_t> packFormat212(const std::vector<int>& samples);

// `count` samples of a 10 Hz sine of `amplitude` at `rate`, rounded.
std::vector<int> sine(double rate, std::size_t count, double amplitude, double hz = 10.0);

}  // namespace mirvale::test
