/*
 * Builds the EDF+, BDF+ and WFDB test recordings. writeEdf drives EDFlib: it opens a write-only
 * handle, sets the start time, then sets each channel's header fields, then writes one-second data
 * records, each channel in turn. writeWfdb interleaves the channels frame by frame into one .dat,
 * using either two little-endian bytes per sample or packFormat212's three bytes per pair, then
 * writes the .hea that describes it. bdfExactSignal and sine build the sample vectors the tests
 * pass to both writers.
 */
#include "formats/formats_fixture.h"

#include "common/test_support.h"

#include <edflib.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace mirvale::test {

void writeEdf(const std::filesystem::path& file, bool bdf, const std::vector<EdfSignal>& channels, const EdfStart& start)
{
    // A negative handle means EDFlib refused the file. The channel count given here fixes the
    // number of signals before any of their header fields are set.
    const int handle = edfopen_file_writeonly(file.c_str(), bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS,
                                              static_cast<int>(channels.size()));
    if (handle < 0)
        throw std::runtime_error("EDFlib cannot create " + file.string());
    // `ok` gathers every setter's result, and short-circuiting skips the later calls once one
    // fails. Because of this, a refusal still reaches edfclose_file and the handle is closed
    // before the throw.
    bool ok = edf_set_startdatetime(handle, start.year, start.month, start.day, start.hour, start.minute, start.second) == 0;
    for (int i = 0; i < static_cast<int>(channels.size()); ++i) {
        const EdfSignal& s = channels[static_cast<std::size_t>(i)];
        ok = ok && edf_set_samplefrequency(handle, i, s.rate) == 0 && edf_set_physical_maximum(handle, i, s.physicalMax) == 0 &&
             edf_set_physical_minimum(handle, i, s.physicalMin) == 0 && edf_set_digital_maximum(handle, i, s.digitalMax) == 0 &&
             edf_set_digital_minimum(handle, i, s.digitalMin) == 0 && edf_set_label(handle, i, s.label.c_str()) == 0 &&
             edf_set_physical_dimension(handle, i, s.unit.c_str()) == 0;
    }
    // The record count comes from the first channel alone, and a trailing part-second is dropped.
    // For example, 400 samples at 200 per second give 2 records. Every other channel must then
    // hold at least that many seconds at its own rate.
    const std::size_t seconds = channels.empty() ? 0 : channels.front().digital.size() / std::size_t(channels.front().rate);
    for (std::size_t second = 0; ok && second < seconds; ++second)
        for (const EdfSignal& s : channels) {
            // EDFlib takes one call per signal for each record, in signal order. Record `second`
            // takes samples [second·rate, (second+1)·rate); at rate 100, record 1 is samples 100
            // to 199.
            std::vector<int> record(s.digital.begin() + std::ptrdiff_t(second * std::size_t(s.rate)),
                                    s.digital.begin() + std::ptrdiff_t((second + 1) * std::size_t(s.rate)));
            ok = ok && edfwrite_digital_samples(handle, record.data()) == 0;
        }
    // The handle is closed before `ok` is tested, so it is released on every path. A failed close
    // alone also throws.
    if (edfclose_file(handle) != 0 || !ok)
        throw std::runtime_error("EDFlib cannot write " + file.string());
}

EdfSignal bdfExactSignal(const std::vector<std::int32_t>& samples, const std::string& label)
{
    // One digital step is 0.1 uV, over nearly the whole 24-bit range: the header's eight
    // characters hold the physical limits exactly.
    EdfSignal signal;
    signal.label = label;
    signal.physicalMin = -800000;
    signal.physicalMax = 800000;
    signal.digitalMin = -8000000;
    signal.digitalMax = 8000000;
    // The rate and unit keep EdfSignal's defaults (200, "uV"). Callers with another rate set it
    // afterwards, as the scan test does.
    signal.digital.assign(samples.begin(), samples.end());
    return signal;
}

std::vector<std::uint8_t> packFormat212(const std::vector<int>& samples)
{
    std::vector<std::uint8_t> bytes;
    // Samples go in pairs. Masking with 0xFFF keeps the low 12 bits of the two's complement value,
    // so -1 becomes 0xFFF and -2048 becomes 0x800.
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        const unsigned a = static_cast<unsigned>(samples[i]) & 0xFFFu;
        const unsigned b = i + 1 < samples.size() ? static_cast<unsigned>(samples[i + 1]) & 0xFFFu : 0u;
        bytes.push_back(static_cast<std::uint8_t>(a & 0xFF));
        // The middle byte carries a's high nibble in its low half and b's high nibble in its upper
        // half. For example, a = 0x123 and b = 0x456 give the bytes 0x23, 0x41, 0x56.
        bytes.push_back(static_cast<std::uint8_t>((a >> 8) | ((b >> 8) << 4)));
        // An odd count ends with only two bytes: the last sample's low byte, then a middle byte
        // whose upper nibble is zero.
        if (i + 1 < samples.size())
            bytes.push_back(static_cast<std::uint8_t>(b & 0xFF));
    }
    return bytes;
}

std::filesystem::path writeWfdb(const std::filesystem::path& dir, const std::string& name, double rate,
                                const std::vector<WfdbSignal>& channels, const std::string& recordLineTail)
{
    // The length comes from the first channel, so `channels` must not be empty. Frames are written
    // in order: sample i of every channel comes before sample i+1 of any channel.
    const std::size_t count = channels.front().digital.size();
    std::vector<int> flat;
    for (std::size_t i = 0; i < count; ++i)
        for (const WfdbSignal& s : channels)
            flat.push_back(s.digital[i]);
    std::vector<std::uint8_t> bytes;
    // The first channel's format decides the packing for the whole file.
    if (channels.front().format == 212) {
        bytes = packFormat212(flat);
    } else {
        // In format 16 each value is a 16-bit little-endian two's complement number, low byte
        // first; -2 is written as 0xFE 0xFF.
        for (const int v : flat) {
            bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    }
    writeFileBytes(dir / (name + ".dat"), bytes);

    std::ofstream header(dir / (name + ".hea"), std::ios::binary);
    char rateText[32];
    // "%g" writes 360 as "360" and 199.5 as "199.5", with no trailing zeros.
    std::snprintf(rateText, sizeof rateText, "%g", rate);
    // The record line is "name nsig rate nsamp" followed directly by recordLineTail, which must
    // supply its own leading blank, as " 10:11:12 01/02/2020" does.
    header << "# written by the tests\n"
           << name << ' ' << channels.size() << ' ' << rateText << ' ' << count << recordLineTail << '\n';
    // Each signal line holds the file name, format, gain, an ADC resolution of 12, an ADC zero of
    // 0, the first sample as the initial value, then 0 for the checksum and 0 for the block size,
    // then the description.
    for (const WfdbSignal& s : channels)
        header << name << ".dat " << s.format << ' ' << s.gain << " 12 0 " << s.digital.front() << " 0 0 " << s.description
               << '\n';
    return dir / (name + ".hea");
}

std::vector<int> sine(double rate, std::size_t count, double amplitude, double hz)
{
    std::vector<int> out(count);
    // Sample i falls at i/rate seconds. At rate 200 and 10 Hz, i = 5 gives sin(π/2), which is the
    // full amplitude. lround rounds halves away from zero.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<int>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate)));
    return out;
}

}  // namespace mirvale::test
