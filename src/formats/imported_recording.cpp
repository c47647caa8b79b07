/*
 * Turns a file of another format into an ImportedRecording, or into its header layout alone,
 * without letting a FormatError or failed allocation escape. The extension picks the EDF or WFDB
 * reader. importRecording then chooses the channel, has checkChannel refuse it before any sample
 * is read, reads its digital samples and converts them with analysedSamples. Every reader throws
 * through fail, and guarded turns that throw into the outcome's status and message. The caller's
 * progress is split between reading and resampling.
 */
#include "formats/imported_recording.h"

#include "formats/format_readers.h"
#include "record/record_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>

namespace mirvale {

namespace formats {

// Every message starts with the quoted path, so a caller can show it as it stands.
void fail(FormatStatus status, const std::filesystem::path& file, const std::string& what)
{
    throw FormatError(status, "'" + file.string() + "': " + what);
}

}  // namespace formats

namespace {

std::string lowerExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Runs a reader, turning what it throws into a status and a message.
template <typename Outcome, typename Read>
Outcome guarded(const std::filesystem::path& file, Read read)
{
    // Only FormatError and bad_alloc are caught; any other exception leaves the call.
    Outcome outcome;
    try {
        read(outcome);
    } catch (const formats::FormatError& error) {
        outcome.status = error.status;
        outcome.message = error.what();
    } catch (const std::bad_alloc&) {
        outcome.status = FormatStatus::BadFile;
        outcome.message = "'" + file.string() + "': too large to hold in memory";
    }
    // Each reader words its cancel in its own way; here every cancel gets the same message.
    if (outcome.status == FormatStatus::Cancelled)
        outcome.message = "'" + file.string() + "': cancelled";
    return outcome;
}

RecordingLayout layoutOf(const std::filesystem::path& file)
{
    // EcgFile breaks out to the fail below, which never returns, so the function needs no return
    // after the switch.
    switch (recordingFormatOf(file)) {
    case RecordingFormat::Edf:
        return formats::readEdfLayout(file);
    case RecordingFormat::Wfdb:
        return formats::readWfdbLayout(file);
    case RecordingFormat::EcgFile:
        break;
    }
    formats::fail(FormatStatus::BadFile, file, "not an EDF, BDF or WFDB file (.edf, .bdf or .hea)");
}

std::string labelList(const RecordingLayout& layout)
{
    std::string list;
    // Channels are numbered from 1, as the messages count them: "1 'ECG', 2 'Resp'".
    for (std::size_t i = 0; i < layout.channels.size(); ++i)
        list += (i ? ", " : "") + std::to_string(i + 1) + " '" + layout.channels[i].label + "'";
    return list;
}

}  // namespace

RecordingFormat recordingFormatOf(const std::filesystem::path& file)
{
    // extension() takes the part from the last dot, so "a.b.EDF" gives ".edf". A name without a
    // dot gives an empty extension and so EcgFile.
    const std::string extension = lowerExtension(file);
    if (extension == ".edf" || extension == ".bdf")
        return RecordingFormat::Edf;
    if (extension == ".hea")
        return RecordingFormat::Wfdb;
    return RecordingFormat::EcgFile;
}

std::vector<int> RecordingLayout::ecgChannels() const
{
    std::vector<int> found;
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].ecgLead)
            found.push_back(static_cast<int>(i));
    return found;
}

std::string rateText(double samplesPerSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", samplesPerSecond);
    return text;
}

int analysisSampleRate(double fileSampleRate)
{
    // Only exact matches stay: 360 goes to 400, 250 to 400, 128 to 200, and 200 stays 200.
    for (const int rate : {100, 200, 400})
        if (fileSampleRate == rate)
            return rate;
    return fileSampleRate > 200.0 ? 400 : 200;
}

std::int64_t ImportedRecording::readSamples(std::int64_t byteOffset, std::int64_t byteCount,
                                            std::span<std::uint8_t> buffer) const
{
    return readSamplesFromMemory(samples, byteOffset, byteCount, buffer);
}

LayoutOutcome readRecordingLayout(const std::filesystem::path& file)
{
    return guarded<LayoutOutcome>(file, [&](LayoutOutcome& outcome) { outcome.layout = layoutOf(file); });
}

FormatOutcome importRecording(const std::filesystem::path& file, std::optional<int> channel,
                              const FormatProgress& progress)
{
    return guarded<FormatOutcome>(file, [&](FormatOutcome& outcome) {
        ImportedRecording recording;
        recording.path = file;
        recording.layout = layoutOf(file);
        const RecordingLayout& layout = recording.layout;
        // An explicit index is range-checked against the layout. Otherwise the first channel
        // flagged ecgLead is taken.
        if (channel) {
            if (*channel < 0 || *channel >= static_cast<int>(layout.channels.size()))
                formats::fail(FormatStatus::NoChannel, file, "there is no channel " + std::to_string(*channel + 1) +
                                                                 "; the channels are " + labelList(layout));
            recording.channel = *channel;
        } else {
            const std::vector<int> ecg = layout.ecgChannels();
            if (ecg.empty())
                formats::fail(FormatStatus::NoChannel, file, "no channel names an ECG lead; the channels are " +
                                                                 labelList(layout));
            recording.channel = ecg.front();
        }
        const SignalChannel& signal = recording.signal();
        // This runs before the read, so a channel with a wrong unit, rate or length is refused
        // before its samples are allocated.
        formats::checkChannel(file, signal);
        const bool resamples = analysisSampleRate(signal.sampleRate) != signal.sampleRate;
        // Reading is the first half of the work when the channel is resampled, all of it otherwise.
        const double readShare = resamples ? 0.5 : 1.0;
        // Maps a stage's 0..1 onto from..from+share of the caller's range. With no caller progress
        // it stays empty and the readers skip their calls. Without resampling, the conversion gets
        // share 0 and can only report 1.
        const auto part = [&](double from, double share) -> formats::ReadProgress {
            if (!progress)
                return {};
            return [&progress, from, share](double done) { return progress(from + share * done); };
        };
        const formats::ChannelSamples samples =
            recordingFormatOf(file) == RecordingFormat::Edf
                ? formats::readEdfChannel(file, recording.channel, part(0.0, readShare))
                : formats::readWfdbChannel(file, recording.channel, part(0.0, readShare));
        recording.samples = formats::analysedSamples(file, signal, samples, part(readShare, 1.0 - readShare));
        // This uses the same function that checkChannel used for its length limit, so the stored
        // rate matches the checked one.
        recording.sampleRate = analysisSampleRate(signal.sampleRate);
        // The recording reaches the outcome only when every step above returned; after a throw the
        // optional stays empty.
        outcome.recording = std::move(recording);
    });
}

}  // namespace mirvale
