// The EDF family through EDFlib. EDFlib keeps its open files in tables shared by the whole
// process and is not safe across threads, so every use of it holds one lock.

#include "formats/format_readers.h"

#include "formats/ecg_leads.h"

#include <edflib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

namespace mirvale::formats {

namespace {

// One mutex for the whole process, made on first use. readEdfLayout and readEdfChannel hold it
// from opening the file until it is closed.
std::mutex& edflibMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Drops only leading and trailing spaces, the padding of EDF fields. A field of spaces alone gives
// an empty string.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// A whole header field as an integer, or nothing when it is blank or has anything besides the
// number: " 12 " gives 12, "12x" gives nothing.
std::optional<long long> headerNumber(std::string_view field)
{
    const std::string text = trimmed(field);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// EDFlib tells only that the header does not hold together; for the two commonest causes, a
// file cut short and a header that lies about the lengths, this says which numbers disagree.
std::string formatErrorDetail(const std::filesystem::path& file)
{
    // Reads the fixed 256-byte part again on its own. The offsets below are EDF's fields for the
    // header's length in bytes (184), the number of data records (236) and the number of signals
    // (252).
    std::ifstream in(file, std::ios::binary);
    std::string fixed(256, '\0');
    in.read(fixed.data(), 256);
    if (in.gcount() < 256)
        return "shorter than the 256 bytes of an EDF header";
    const auto headerBytes = headerNumber(std::string_view(fixed).substr(184, 8));
    const auto records = headerNumber(std::string_view(fixed).substr(236, 8));
    const auto signals = headerNumber(std::string_view(fixed).substr(252, 4));
    // The header must take 256 bytes plus 256 per signal: two signals need 768.
    if (!headerBytes || !records || !signals || *signals < 1 || *signals > EDFLIB_MAXSIGNALS ||
        *headerBytes != 256 * (*signals + 1))
        return "not an EDF or BDF file, or its header fields are damaged";
    std::string perSignal(static_cast<std::size_t>(*signals) * 8, '\0');
    // Skips to the column of samples per data record, which comes after 216 bytes of other
    // per-signal fields for each signal.
    in.seekg(256 + *signals * 216);
    in.read(perSignal.data(), static_cast<std::streamsize>(perSignal.size()));
    if (in.gcount() < static_cast<std::streamsize>(perSignal.size()))
        return "shorter than its header of " + std::to_string(*headerBytes) + " bytes";
    // A first byte of 0xFF marks BDF, whose samples take 3 bytes; EDF's samples take 2.
    const int sampleBytes = fixed[0] == '\xff' ? 3 : 2;
    long long recordBytes = 0;
    for (long long i = 0; i < *signals; ++i) {
        const auto count = headerNumber(std::string_view(perSignal).substr(static_cast<std::size_t>(i) * 8, 8));
        if (!count || *count < 1 || *count > (1 << 24))
            return "signal " + std::to_string(i + 1) + " has no valid number of samples per data record";
        // Bytes of one data record: two EDF signals of 250 samples each give 1000.
        recordBytes += *count * sampleBytes;
    }
    std::error_code error;
    const auto length = static_cast<long long>(std::filesystem::file_size(file, error));
    // The length is compared only when the size is known and the record count is positive. With a
    // 768-byte header and 10 records of 1000 bytes, the file must hold 10768 bytes.
    if (!error && *records > 0 && length != *headerBytes + *records * recordBytes)
        return "the header gives " + std::to_string(*records) + " data records of " + std::to_string(recordBytes) +
               " bytes, but the file holds " + std::to_string(length - *headerBytes) + " bytes after its header";
    return "its header does not hold together (a field out of its range or in a wrong form)";
}

// An EDFlib file open for reading, closed at the end of the scope; the caller holds the lock.
class EdfFile {
public:
    // Throws a FormatError when it cannot open. The checks before EDFlib's open turn a missing,
    // non-regular or unreadable file into CannotOpen with a readable reason. Annotations are not
    // read.
    explicit EdfFile(const std::filesystem::path& file) : header_(std::make_unique<edf_hdr_struct>())
    {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            const bool missing = !std::filesystem::exists(file, error);
            fail(FormatStatus::CannotOpen, file, missing ? "no such file" : "not a regular file");
        }
        if (std::ifstream probe(file, std::ios::binary); !probe)
            fail(FormatStatus::CannotOpen, file, std::strerror(errno));
        // On failure EDFlib leaves its error code in filetype. handle_ stays -1, and since the
        // constructor throws, the destructor never runs.
        if (edfopen_file_readonly(file.c_str(), header_.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0)
            failOpen(file, header_->filetype);
        handle_ = header_->handle;
    }
    ~EdfFile()
    {
        if (handle_ >= 0)
            edfclose_file(handle_);
    }
    EdfFile(const EdfFile&) = delete;
    EdfFile& operator=(const EdfFile&) = delete;

    const edf_hdr_struct& header() const { return *header_; }
    int handle() const { return handle_; }

private:
    // Maps EDFlib's open error to a status and message. Every branch throws through fail, so no
    // case falls into the next.
    [[noreturn]] static void failOpen(const std::filesystem::path& file, int code)
    {
        switch (code) {
        case EDFLIB_NO_SUCH_FILE_OR_DIRECTORY:
        case EDFLIB_MAXFILES_REACHED:
        case EDFLIB_FILE_ALREADY_OPENED:
            fail(FormatStatus::CannotOpen, file, "cannot be read");
        case EDFLIB_FILE_IS_DISCONTINUOUS:
            fail(FormatStatus::BadFile, file, "a discontinuous recording (EDF+D or BDF+D): only continuous ones can be analysed");
        case EDFLIB_NUMBER_OF_SIGNALS_INVALID:
            fail(FormatStatus::BadFile, file, "its header gives no valid number of signals");
        case EDFLIB_FILE_READ_ERROR:  // the file opened for us: it ends inside what EDFlib read
        case EDFLIB_FILE_CONTAINS_FORMAT_ERRORS:
            fail(FormatStatus::BadFile, file, formatErrorDetail(file));
        default:
            fail(FormatStatus::BadFile, file, "not an EDF or BDF file");
        }
    }

    std::unique_ptr<edf_hdr_struct> header_;
    int handle_ = -1;
};

// Any filetype not named here is called BDF+.
std::string formatName(int filetype)
{
    switch (filetype) {
    case EDFLIB_FILETYPE_EDF:
        return "EDF";
    case EDFLIB_FILETYPE_EDFPLUS:
        return "EDF+";
    case EDFLIB_FILETYPE_BDF:
        return "BDF";
    default:
        return "BDF+";
    }
}

RecordingLayout layoutOf(const edf_hdr_struct& header)
{
    RecordingLayout layout;
    layout.formatName = formatName(header.filetype);
    // The loop stops at EDFLIB_MAXSIGNALS, so the fixed signalparam table is never read past its
    // end. strnlen bounds the label and unit by their array sizes.
    for (int i = 0; i < header.edfsignals && i < EDFLIB_MAXSIGNALS; ++i) {
        const edf_param_struct& param = header.signalparam[i];
        SignalChannel channel;
        channel.label = trimmed(std::string_view(param.label, strnlen(param.label, sizeof param.label)));
        channel.unit = trimmed(std::string_view(param.physdimension, strnlen(param.physdimension, sizeof param.physdimension)));
        // datarecord_duration counts units of 1/EDFLIB_TIME_DIMENSION seconds. So 360 samples in a
        // record of half that many units make 720 per second. A duration of 0 gives rate 0, which
        // checkChannel refuses.
        channel.sampleRate = header.datarecord_duration > 0
                                 ? param.smp_in_datarecord * double(EDFLIB_TIME_DIMENSION) / double(header.datarecord_duration)
                                 : 0.0;
        channel.sampleCount = param.smp_in_file;
        // A channel counts as an ECG lead only with both a lead label and a voltage unit: "ECG" in
        // "%" does not count.
        channel.ecgLead = isEcgLeadLabel(channel.label) && sampleUnitsPer(channel.unit) > 0.0;
        layout.channels.push_back(std::move(channel));
    }
    layout.start = makeLocalDateTime(header.startdate_year, header.startdate_month, header.startdate_day,
                                     header.starttime_hour, header.starttime_minute, header.starttime_second);
    return layout;
}

}  // namespace

RecordingLayout readEdfLayout(const std::filesystem::path& file)
{
    // The lock is declared first, so the file is closed before the lock is released.
    const std::lock_guard lock(edflibMutex());
    const EdfFile edf(file);
    return layoutOf(edf.header());
}

ChannelSamples readEdfChannel(const std::filesystem::path& file, int channel, const ReadProgress& progress)
{
    const std::lock_guard lock(edflibMutex());
    const EdfFile edf(file);
    const edf_hdr_struct& header = edf.header();
    if (channel < 0 || channel >= header.edfsignals)
        fail(FormatStatus::NoChannel, file, "there is no channel " + std::to_string(channel + 1) + " (the file has " +
                                                std::to_string(header.edfsignals) + ")");
    const edf_param_struct& param = header.signalparam[channel];
    ChannelSamples samples;
    // Equal digital limits would divide by zero below.
    if (param.dig_max == param.dig_min)
        fail(FormatStatus::BadFile, file, "channel " + std::to_string(channel + 1) + " has no digital range");
    // The physical value is physicalAtZero + digital × unitsPerStep. A range of -3276.8..3276.7
    // over -32768..32767 gives a step of 0.1 and 0 at digital 0.
    samples.unitsPerStep = (param.phys_max - param.phys_min) / (double(param.dig_max) - double(param.dig_min));
    samples.physicalAtZero = param.phys_min - param.dig_min * samples.unitsPerStep;
    samples.digitalMin = param.dig_min;
    samples.digitalMax = param.dig_max;

    // EDFlib has checked the count against the file's length, so the allocation is what the
    // file holds.
    const long long total = param.smp_in_file;
    samples.digital.resize(static_cast<std::size_t>(std::max(total, 0LL)));
    // Chunks of 65536 samples keep each count within int and let progress be told between them.
    // Each call goes on where the last stopped, starting from the first sample of the freshly
    // opened file.
    constexpr long long kChunk = 1 << 16;
    for (long long done = 0; done < total;) {
        const int wanted = static_cast<int>(std::min(kChunk, total - done));
        const int got = edfread_digital_samples(edf.handle(), channel, wanted, samples.digital.data() + done);
        // A short or failed read is reported with the samples read so far. max keeps a negative
        // count out of the message.
        if (got != wanted)
            fail(FormatStatus::BadFile, file, "the samples end early, at " + std::to_string(done + std::max(got, 0)) +
                                                  " of " + std::to_string(total));
        done += got;
        // Cancelling throws; the EdfFile destructor still closes the file and the lock is
        // released.
        if (progress && !progress(double(done) / double(total)))
            fail(FormatStatus::Cancelled, file, "cancelled");
    }
    return samples;
}

}  // namespace mirvale::formats
