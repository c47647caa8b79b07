/*
 * Drives the recorder over a report transport. Each command is a CommandReport whose first byte is
 * the code and whose bytes 62 and 63 carry a CRC over the first 62. exchange drops stale reports,
 * sends one command, reads one answer and checks its code, CRC and packet number. HandleResponse
 * copies answer fields into members (count, length, version), which RunDownload and
 * GetFirmwareVersion read right after a successful exchange. RunDownload lists the recordings,
 * skips those already archived by comparing sampled packets, and downloads the rest packet by
 * packet into a pending file that the archive files under its name. FlashImage sends prepare and
 * erase, then each hex group as chunks followed by a program command.
 */
#include "device/recorder_link.h"

#include "device/record_archive.h"
#include "device/version_text.h"
#include "record/codepage.h"
#include "record/posix_file.h"
#include "record/record_file.h"
#include "record/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// The CRC a nibble at a time: the remainders of the 16 four-bit values.
constexpr std::array<std::uint16_t, 16> kCrcNibbleTable = {0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5,
                                                           0x60C6, 0x70E7, 0x8108, 0x9129, 0xA14A, 0xB16B,
                                                           0xC18C, 0xD1AD, 0xE1CE, 0xF1EF};

// The CRC covers bytes 0 to 61 and sits little-endian in bytes 62 and 63; the packet number in
// bytes 60 and 61 lies inside the covered range.
constexpr std::size_t kCrcCoveredBytes = 62;
constexpr std::size_t kPacketNumberOffset = 60;
// Packets of a recording compared with an archived copy before it is taken again.
constexpr std::int64_t kComparedPackets = 16;
// Received bytes are written in blocks of this size, not one packet at a time.
constexpr std::size_t kWriteBlockBytes = 256 * 1024;

std::string format(const char* pattern, auto... values)
{
    // snprintf cuts the text to 511 characters and always ends it with a zero.
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace

std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes)
{
    // Starts at zero and folds each byte in high nibble first, then low nibble, through the table;
    // the result is returned with no final inversion.
    std::uint16_t crc = 0;
    for (const std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc << 4 ^ kCrcNibbleTable[(crc >> 12 ^ b >> 4) & 0x0F]);
        crc = static_cast<std::uint16_t>(crc << 4 ^ kCrcNibbleTable[(crc >> 12 ^ b) & 0x0F]);
    }
    return crc;
}

std::optional<CommandReport> buildCommandReport(int code, std::uint16_t parameter, std::uint16_t packet,
                                                std::span<const std::uint8_t> data)
{
    // Codes outside 2 to 14, and 4 and 12, yield nullopt, so SendCommand returns false without
    // writing anything.
    if (code < 2 || code > 14 || code == 4 || code == 12)
        return std::nullopt;
    // Zero-initialised, so every byte that a code does not fill is zero before the CRC is taken.
    CommandReport report{};
    report[0] = static_cast<std::uint8_t>(code);
    if (code == recorder_command::Program || code == recorder_command::Length || code == recorder_command::Data)
        writeLe16(&report[1], parameter);
    if (code == recorder_command::Data)
        writeLe16(&report[kPacketNumberOffset], packet);
    // Chunk data goes from byte 1 and is cut to kChunkDataBytes; shorter data leaves zeros after
    // it.
    if (code == recorder_command::Chunk)
        std::memcpy(&report[1], data.data(), std::min(data.size(), kChunkDataBytes));
    writeLe16(&report[kCrcCoveredBytes], crc16Xmodem(std::span(report).first(kCrcCoveredBytes)));
    return report;
}

RecorderLink::RecorderLink(std::unique_ptr<ReportTransport> transport, LinkTimings timings)
    : device_(std::move(transport)), timings_(timings)
{
}

void RecorderLink::log(const std::string& line) const
{
    if (log_)
        log_(line);
}

bool RecorderLink::FindDevice()
{
    const bool found = device_.FindDevice();
    if (!found)
        log("no recorder: " + device_.transport().lastError());
    return found;
}

bool RecorderLink::SendCommand(int code, std::uint16_t parameter, std::uint16_t packet,
                               std::span<const std::uint8_t> data)
{
    const std::optional<CommandReport> report = buildCommandReport(code, parameter, packet, data);
    if (!report)
        return false;
    // The sent report is kept in command_.
    command_ = *report;
    // Succeeds only when exactly one report was written.
    return device_.WriteReports(command_.data(), command_.size()) == 1;
}

ReadStatus RecorderLink::ReadResponse()
{
    return device_.ReadReport(response_, timings_.responseTimeout);
}

void RecorderLink::HandleResponse()
{
    // Dispatches on the last answer's code; callers run it only after exchange returned Ok,
    // otherwise the members would take another command's fields.
    switch (response_[0]) {
    case recorder_command::Erase:
        // The console line as the recorder's host software has always spelt it ("Earse"); kept as it is.
        log("Earse Finish!");
        break;
    case recorder_command::Count:
        // The count is little-endian 16-bit at byte 1; the length below is 32-bit at the same
        // place.
        m_ecgCount = readLe16(&response_[1]);
        log(format("ecgCount:%d", m_ecgCount));
        break;
    case recorder_command::Length:
        m_fileLength = static_cast<std::uint32_t>(readLe32(&response_[1]));
        log(format("m_fileLength:%u", m_fileLength));
        break;
    case recorder_command::Version: {
        // Zero-ended, and never into the CRC when the recorder sends one.
        const auto* text = reinterpret_cast<const char*>(&response_[1]);
        // A nonzero CRC field is taken to mean a CRC was sent; the text is then limited to bytes 1
        // to 61, otherwise it may run to the end of the report.
        const bool crcSent = readLe16(&response_[kCrcCoveredBytes]) != 0;
        const std::size_t length = strnlen(text, (crcSent ? kCrcCoveredBytes : response_.size()) - 1);
        // The bytes are decoded from the ANSI code page, then trimmed.
        m_firmwareVersion = std::string(
            trimmedVersionText(decodeCodePage(std::string_view(text, length), ansiCodePage().c_str())));
        break;
    }
    default:
        break;
    }
}

ExchangeStatus RecorderLink::answerStatus(int code, std::uint16_t packet)
{
    if (response_[0] != code)
        return ExchangeStatus::WrongCode;
    // A zero CRC field is accepted unchecked, for recorders that send none.
    const std::uint16_t crc = readLe16(&response_[kCrcCoveredBytes]);
    if (crc != 0 && crc != crc16Xmodem(std::span(response_).first(kCrcCoveredBytes)))
        return ExchangeStatus::OutOfStep;
    if (code == recorder_command::Data) {
        // A recorder that repeats the packet number in its answer shows which packet it
        // answers. One that leaves those bytes zero (nothing obliges it to fill them) is held
        // to the code, the CRC and the drained input alone, so its downloads still work.
        const std::uint16_t answered = readLe16(&response_[kPacketNumberOffset]);
        // Example: expecting packet 5, an answer of 0 passes until some answer has echoed a
        // nonzero number; after that it is OutOfStep. An answer of 0 for packet 0 always matches.
        if (answered != packet && (answered != 0 || echoesPacketNumbers_))
            return ExchangeStatus::OutOfStep;
        // Sticky for the link's lifetime: one echoed number makes every later Data answer be
        // checked strictly.
        echoesPacketNumbers_ = echoesPacketNumbers_ || answered != 0;
    }
    return ExchangeStatus::Ok;
}

// A report that arrived before its command was sent answers none of ours (a duplicate, the
// late answer to a command given up on, an answer to the prepare command the bootloader
// should not give): read as the next answer, it would put every later one a step behind.
void RecorderLink::dropStaleReports()
{
    CommandReport stale{};
    // A zero timeout takes only reports already waiting and never blocks.
    while (device_.ReadReport(stale, std::chrono::milliseconds(0)) == ReadStatus::Ok)
        log(format("a report with code %d that answers no command was dropped", stale[0]));
}

ExchangeStatus RecorderLink::exchange(int code, std::uint16_t parameter, std::uint16_t packet,
                                      std::span<const std::uint8_t> data)
{
    ExchangeStatus status = ExchangeStatus::Ok;
    // Checked before anything is sent, so a cancelled link sends no further commands.
    if (device_.cancelled())
        return ExchangeStatus::Cancelled;
    dropStaleReports();
    if (!SendCommand(code, parameter, packet, data))
        status = device_.cancelled() ? ExchangeStatus::Cancelled : ExchangeStatus::Disconnected;
    else {
        switch (ReadResponse()) {
        case ReadStatus::Ok:
            status = answerStatus(code, packet);
            break;
        case ReadStatus::TimedOut:
            status = ExchangeStatus::TimedOut;
            break;
        case ReadStatus::Disconnected:
            status = ExchangeStatus::Disconnected;
            break;
        case ReadStatus::Cancelled:
            status = ExchangeStatus::Cancelled;
            break;
        }
    }
    // Ok and Cancelled are not logged; each failure logs its own line with the command code.
    if (status == ExchangeStatus::WrongCode)
        log(format("command %d answered with code %d", code, response_[0]));
    else if (status == ExchangeStatus::OutOfStep)
        log(format("command %d packet %u: the answer belongs to another (packet %u, CRC %04X)", code, packet,
                   readLe16(&response_[kPacketNumberOffset]), readLe16(&response_[kCrcCoveredBytes])));
    else if (status == ExchangeStatus::TimedOut)
        log(format("command %d: no answer within %lld ms", code,
                   static_cast<long long>(timings_.responseTimeout.count())));
    else if (status == ExchangeStatus::Disconnected)
        log(format("command %d: %s", code, device_.transport().lastError().c_str()));
    return status;
}

bool RecorderLink::pause(std::chrono::milliseconds wait)
{
    // Sleeps in steps of 20 ms, or of the whole wait when that is shorter, checking cancellation
    // between them; returns false once cancelled.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!device_.cancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(20), wait));
    return !device_.cancelled();
}

std::optional<std::string> RecorderLink::GetFirmwareVersion()
{
    // nullopt on any failed exchange; on success the version comes from this answer alone.
    if (exchange(recorder_command::Version) != ExchangeStatus::Ok)
        return std::nullopt;
    HandleResponse();
    return m_firmwareVersion;
}

namespace {

RecorderDownload::Status endOfRun(ExchangeStatus status)
{
    // Every status other than TimedOut, Cancelled, WrongCode and OutOfStep, Disconnected included,
    // maps to Disconnected.
    switch (status) {
    case ExchangeStatus::TimedOut:
        return RecorderDownload::Status::TimedOut;
    case ExchangeStatus::Cancelled:
        return RecorderDownload::Status::Cancelled;
    case ExchangeStatus::WrongCode:
    case ExchangeStatus::OutOfStep:
        return RecorderDownload::Status::BadAnswer;
    default:
        return RecorderDownload::Status::Disconnected;
    }
}

// A wrong answer fails its recording only; the next command starts in step again.
bool endsRun(ExchangeStatus status)
{
    // Timeouts, cancellation and disconnection end the whole run; Ok and the two wrong-answer
    // statuses do not.
    return status != ExchangeStatus::Ok && status != ExchangeStatus::WrongCode && status != ExchangeStatus::OutOfStep;
}

}  // namespace

// Two phases: the enumeration gathers every recording that is valid and not yet archived into
// pending, keyed by index; the download then takes them in index order. A recording that fails in
// either phase is noted in run.failures and skipped.
RecorderDownload RecorderLink::RunDownload(RecordArchive& archive, const RecorderDownloadEvents& events)
{
    RecorderDownload run;
    if (!device_.found())
        return run;
    // Sets the run's status from the ending exchange and returns everything gathered so far,
    // downloaded files included.
    const auto ended = [&run](ExchangeStatus status) {
        run.status = endOfRun(status);
        return run;
    };
    const auto failed = [&run, this](int index, const std::string& why) {
        run.failures.push_back(format("recording %d: %s", index, why.c_str()));
        log(run.failures.back());
    };

    // Enumeration: the count, then each recording's length and header.
    if (const ExchangeStatus s = exchange(recorder_command::Count); s != ExchangeStatus::Ok)
        return ended(s);
    HandleResponse();
    run.onDevice = m_ecgCount;
    if (run.onDevice == 0) {
        run.status = RecorderDownload::Status::NoRecordings;
        return run;
    }
    std::map<int, Pending> pending;
    for (int index = 0; index < run.onDevice; ++index) {
        const auto i = static_cast<std::uint16_t>(index);
        if (const ExchangeStatus s = exchange(recorder_command::Length, i); s != ExchangeStatus::Ok) {
            if (endsRun(s))
                return ended(s);
            failed(index, "its length was not answered");
            continue;
        }
        HandleResponse();
        const std::int64_t length = m_fileLength;
        // A zero length, or one above kMaxDownloadLength, fails this recording without asking for
        // its packets.
        if (length == 0 || length > kMaxDownloadLength) {
            failed(index, format("a length of %lld bytes cannot be downloaded", static_cast<long long>(length)));
            continue;
        }
        // The header packets are asked for even when the recording is shorter than 168 bytes.
        std::array<std::uint8_t, kHeaderPackets * kPacketDataBytes> header{};
        ExchangeStatus s = ExchangeStatus::Ok;
        // Stops at the first packet that is not answered Ok; each answered packet's data from byte
        // 1 fills its slot of the header.
        for (std::uint16_t packet = 0; packet < kHeaderPackets && s == ExchangeStatus::Ok; ++packet) {
            s = exchange(recorder_command::Data, i, packet);
            if (s == ExchangeStatus::Ok)
                std::memcpy(&header[packet * kPacketDataBytes], &response_[1], kPacketDataBytes);
        }
        if (endsRun(s))
            return ended(s);
        if (s != ExchangeStatus::Ok) {
            failed(index, "its header was not answered");
            continue;
        }
        // An invalid sample rate marks the data as not being a recording.
        if (const EcgHeader parsed = EcgHeader::parse(std::span(header).first<kHeaderSize>());
            !isValidSampleRate(parsed.sampleRate)) {
            failed(index, format("not a recording (sample rate %d)", parsed.sampleRate));
            continue;
        }
        RecordInfo info = RecordInfo::fromHeader(std::span(header).first<kHeaderSize>());
        info.ParseHeader();
        const ArchivePlace place = archive.GetArchiveNode(info);
        if (!place.ok()) {
            failed(index, place.path.string() + ": " + place.error.message());
            continue;
        }
        // Another recording may carry the same name (a recorder whose clock was reset): only
        // the same samples and marks count as archived already.
        bool archived = false;
        ExchangeStatus compared = ExchangeStatus::Ok;
        // Namesakes are compared one by one until one matches or an exchange fails.
        for (const fs::path& namesake : archive.namesakes(info)) {
            compared = matchesArchived(i, length, namesake, archived);
            if (compared != ExchangeStatus::Ok || archived)
                break;
        }
        if (endsRun(compared))
            return ended(compared);
        if (compared != ExchangeStatus::Ok)
            failed(index, "its packets were not answered");
        // A recording found archived is skipped silently; a failed comparison was already noted
        // above.
        if (archived || compared != ExchangeStatus::Ok)
            continue;
        // A recording's file carries the time it ended, as on the recorder's card: opening it
        // completes its header from that time, not from the time of the download.
        const std::int64_t seconds = std::max<std::int64_t>(length - kDataStart, 0) / kSampleBytes / info.sampleRate;
        const bool dated = info.header && hasValidStartTime(*info.header) && info.startTime.time >= 0;
        // An end of -1 means no usable start time, and the file keeps the time of the download.
        pending[index] = {info, place.path, length, dated ? info.startTime.time + static_cast<std::time_t>(seconds) : -1};
    }

    // Download, in index order.
    run.pending = static_cast<int>(pending.size());
    run.status = RecorderDownload::Status::Finished;
    int done = 0;
    // std::map iterates in ascending index, so recordings are downloaded in recorder order.
    for (const auto& [index, entry] : pending) {
        ++done;
        // Progress is reported with the planned path before the download and with the filed path
        // after it.
        if (events.progress)
            events.progress(entry.place, done, run.pending);
        fs::path filed;
        const Taken taken = downloadRecording(index, entry, archive, run, filed);
        // lastFailure_ holds the status that ended the run, set by downloadRecording's check.
        if (taken == Taken::EndRun)
            return ended(lastFailure_);
        if (taken == Taken::Failed)
            continue;
        run.downloaded.push_back(filed);
        if (events.progress)
            events.progress(filed, done, run.pending);
        // Fired only when the recorder's last recording was downloaded in this run.
        if (index + 1 == run.onDevice && events.lastRecordingDownloaded)
            events.lastRecordingDownloaded(filed);
    }
    return run;
}

ExchangeStatus RecorderLink::matchesArchived(std::uint16_t index, std::int64_t length, const fs::path& file,
                                             bool& same)
{
    // Only a failed exchange returns non-Ok; a missing file, a different length or any mismatch
    // gives Ok with same left false.
    same = false;
    const PosixFile archived = PosixFile::open(file, PosixFile::Mode::Read);
    if (!archived.isOpen() || archived.length() != length)
        return ExchangeStatus::Ok;
    if (length <= kHeaderSize) {  // no samples, no marks: nothing to tell them apart
        same = true;
        return ExchangeStatus::Ok;
    }
    // Packets spread evenly from the first that holds samples to the last, which holds the
    // marks: two recordings of one start and length that agree in all of them are one.
    // Downloading a whole recording only to compare it would take minutes per connection.
    const std::int64_t first = kHeaderSize / static_cast<std::int64_t>(kPacketDataBytes);
    const std::int64_t last = (length - 1) / static_cast<std::int64_t>(kPacketDataBytes);
    std::int64_t previous = -1;
    for (std::int64_t k = 0; k < kComparedPackets; ++k) {
        // Example: with first 2 and last 32, k from 0 to 15 asks for packets 2, 4, 6 and so on up
        // to 32. When last - first is below 15, repeated packets arise and are skipped through
        // previous.
        const std::int64_t packet = first + (last - first) * k / (kComparedPackets - 1);
        if (packet == previous)
            continue;
        previous = packet;
        const ExchangeStatus s = exchange(recorder_command::Data, index, static_cast<std::uint16_t>(packet));
        if (s != ExchangeStatus::Ok)
            return s;
        // Only bytes past kHeaderSize and before length are compared, so the header and the
        // padding of the last packet are left out.
        const std::int64_t from = std::max<std::int64_t>(packet * kPacketDataBytes, kHeaderSize);
        const std::int64_t to = std::min<std::int64_t>((packet + 1) * kPacketDataBytes, length);
        std::array<std::uint8_t, kPacketDataBytes> stored{};
        const auto count = static_cast<std::size_t>(to - from);
        const std::uint8_t* received = &response_[1 + static_cast<std::size_t>(from - packet * kPacketDataBytes)];
        // A short read of the archived copy counts as a mismatch.
        if (!archived.readExactlyAt(from, std::span(stored).first(count)) ||
            !std::equal(received, received + count, stored.begin()))
            return ExchangeStatus::Ok;
    }
    same = true;
    return ExchangeStatus::Ok;
}

RecorderLink::Taken RecorderLink::downloadRecording(int index, const Pending& entry, RecordArchive& archive,
                                                    RecorderDownload& run, fs::path& filed)
{
    const auto i = static_cast<std::uint16_t>(index);
    const fs::path& path = entry.place;
    const std::int64_t length = entry.length;
    const auto failed = [&](const std::string& why) {
        run.failures.push_back(format("recording %d: %s", index, why.c_str()));
        log(run.failures.back());
        return Taken::Failed;
    };
    // Records the failing status for RunDownload, then ends the run or fails only this recording
    // as endsRun decides.
    const auto check = [&](ExchangeStatus s, const char* what) -> std::optional<Taken> {
        if (s == ExchangeStatus::Ok)
            return std::nullopt;
        lastFailure_ = s;
        return endsRun(s) ? Taken::EndRun : failed(what);
    };
    // The length is asked for again, since the recorder may have changed since the enumeration;
    // any difference fails the recording.
    if (auto t = check(exchange(recorder_command::Length, i), "its length was not answered"))
        return *t;
    HandleResponse();
    if (m_fileLength != length)
        return failed(format("its length changed from %lld to %u", static_cast<long long>(length), m_fileLength));

    // The temporary file goes away with `file`; the archive links it in under its name. The
    // archive is the user's alone.
    PendingFile file(path, PendingFile::Access::OwnerOnly);
    if (!file.create())
        return failed(path.string() + ": " + std::strerror(file.error()));
    std::string block;
    block.reserve(kWriteBlockBytes);
    std::int64_t received = 0;
    std::size_t chunk = 0;
    // The packet counter is 32-bit but sent as 16 bits.
    for (std::uint32_t packet = 0; received < length; ++packet) {
        if (auto t = check(exchange(recorder_command::Data, i, static_cast<std::uint16_t>(packet)),
                           "a data packet was not answered"))
            return *t;
        // The last packet may be partial; only the bytes still missing from length are kept.
        chunk = static_cast<std::size_t>(std::min<std::int64_t>(kPacketDataBytes, length - received));
        block.append(reinterpret_cast<const char*>(&response_[1]), chunk);
        received += static_cast<std::int64_t>(chunk);
        // Writes once a block reaches kWriteBlockBytes, then starts the next block.
        if (block.size() >= kWriteBlockBytes) {
            if (!file.append(block))
                return failed(path.string() + ": " + std::strerror(file.error()));
            block.clear();
        }
    }
    // The remainder is written before the file is finished; any failure fails the recording.
    if (!file.append(block) || !file.finish())
        return failed(path.string() + ": " + std::strerror(file.error()));
    if (entry.end >= 0) {
        // The access time becomes now and the modification time the recording's end; the result of
        // utimensat is not checked, so a failure leaves the download time.
        const timespec times[2] = {{0, UTIME_NOW}, {entry.end, 0}};
        ::utimensat(AT_FDCWD, file.temporaryPath().c_str(), times, 0);
    }
    // Logs the total received and the size of the last packet's part.
    log(format("m_fileByteRecvCount:%lld(+%zu)", static_cast<long long>(received), chunk));
    const ArchiveFiling filing = archive.fileRecording(entry.info, file.temporaryPath());
    // NoFreeName is reported with its own message; every other failure gives the archive's error.
    if (filing.outcome == ArchiveFiling::Outcome::NoFreeName)
        return failed(path.string() + ": every name beside it holds another recording");
    if (!filing.ok())
        return failed(filing.path.string() + ": " + filing.error.message());
    filed = filing.path;
    return Taken::Done;
}

// The order is fixed: prepare, which gets no answer, a wait, a confirmed erase, a second wait,
// then per group its chunks and one program command. The first step that fails stops the transfer.
FlashOutcome RecorderLink::FlashImage(const HexImage& image, const std::function<void(int, int)>& progress)
{
    FlashOutcome outcome;
    if (!device_.found())
        return outcome;
    const auto fail = [&](ExchangeStatus s, const std::string& step) {
        // Only a cancellation gives Cancelled; every other failing status gives Failed with the
        // step in detail.
        outcome.status = s == ExchangeStatus::Cancelled ? FlashOutcome::Status::Cancelled : FlashOutcome::Status::Failed;
        outcome.detail = step;
        log("firmware transfer failed: " + step);
        return outcome;
    };
    // Sent with SendCommand rather than exchange because no answer is awaited.
    if (!SendCommand(recorder_command::Prepare))
        return fail(ExchangeStatus::Disconnected, "prepare could not be sent");
    if (!pause(timings_.prepareWait))
        return fail(ExchangeStatus::Cancelled, "cancelled");
    // The bootloader does not answer the prepare command; an answer it gives anyway is
    // dropped before the erase, so it cannot pass for the erase confirmation.
    if (const ExchangeStatus s = exchange(recorder_command::Erase); s != ExchangeStatus::Ok)
        return fail(s, "erase not confirmed");
    HandleResponse();
    if (!pause(timings_.eraseWait))
        return fail(ExchangeStatus::Cancelled, "cancelled");

    const int total = static_cast<int>(image.groups.size());
    for (const HexGroup& group : image.groups) {
        // Each chunk is zero-padded to kChunkDataBytes: a group of two and a half chunks is sent
        // as three, the last ending in zeros.
        for (std::size_t offset = 0; offset < group.bytes.size(); offset += kChunkDataBytes) {
            std::array<std::uint8_t, kChunkDataBytes> chunk{};
            std::copy_n(group.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        std::min(kChunkDataBytes, group.bytes.size() - offset), chunk.begin());
            if (const ExchangeStatus s = exchange(recorder_command::Chunk, 0, 0, chunk); s != ExchangeStatus::Ok)
                return fail(s, format("group %d: chunk at %zu not confirmed", outcome.groupsSent + 1, offset));
        }
        // The parameter is the group's own byte count, without the padding of its last chunk.
        if (const ExchangeStatus s = exchange(recorder_command::Program, static_cast<std::uint16_t>(group.bytes.size()));
            s != ExchangeStatus::Ok)
            return fail(s, format("group %d: programming not confirmed", outcome.groupsSent + 1));
        // groupsSent counts only the groups whose programming was confirmed; the failure messages
        // number groups from 1 with it.
        ++outcome.groupsSent;
        if (progress)
            progress(outcome.groupsSent, total);
    }
    log("Progress App Finish!");
    outcome.status = FlashOutcome::Status::Succeeded;
    return outcome;
}

}  // namespace mirvale

namespace mirvale {

FlashOutcome transferFirmwareImage(RecorderLink& link, const fs::path& imageFile,
                                   const std::function<void(int done, int total)>& progress)
{
    // The image is loaded and checked first; an invalid image is reported with the loader's error,
    // and no command reaches the device.
    const HexImageCheck check = loadHexImage(imageFile);
    if (!check.image) {
        FlashOutcome outcome;
        outcome.status = FlashOutcome::Status::ImageInvalid;
        outcome.detail = check.error;
        return outcome;
    }
    return link.FlashImage(*check.image, progress);
}

}  // namespace mirvale
