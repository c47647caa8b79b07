#pragma once
// The USB recorder's command protocol: 64-byte command reports with a CRC, one response per
// command, the firmware version, the download of the recordings the archive does not hold
// yet, and the transfer of a firmware image into the recorder's bootloader.
//
// Every response is awaited with a time-out and a recorder that goes away ends the exchange
// at once, so no caller ever waits for a silent recorder. An answer must belong to its
// command: the same code, for a data packet the same packet number (at 60, where the command
// carries it), and the CRC of its bytes 0-61 at 62 when the recorder sends one (a recorder
// that sends none leaves both bytes 0). Reports waiting before a command answer nothing and
// are dropped. A recording appears in the archive only once all its bytes arrived. One exchange at a time: the callers take turns (the version
// query, then the firmware transfer, then the download), each on a worker thread.

#include "device/hex_image.h"
#include "device/hid_device.h"
#include "device/record_archive.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirvale {

namespace recorder_command {
inline constexpr int Erase = 2;
inline constexpr int Program = 3;    // parameter: the byte count of the group just sent
inline constexpr int Count = 6;      // answer: number of recordings, 16-bit
inline constexpr int Length = 7;     // parameter: recording index; answer: length, 32-bit
inline constexpr int Data = 8;       // parameter: index, packet number at 60; answer: 56 bytes
inline constexpr int Prepare = 10;   // not answered: the recorder restarts into its bootloader
inline constexpr int Chunk = 11;     // 60 bytes of a group
inline constexpr int Version = 14;   // answer: version text from byte 1, zero-ended
}  // namespace recorder_command

inline constexpr std::size_t kPacketDataBytes = 56;
inline constexpr std::size_t kChunkDataBytes = 60;
inline constexpr std::size_t kHeaderPackets = 3;  // 168 bytes hold the 128-byte header
// The packet number has 16 bits: longer recordings cannot be addressed whole.
inline constexpr std::int64_t kMaxDownloadLength = std::int64_t{65536} * kPacketDataBytes;

using CommandReport = std::array<std::uint8_t, kReportPayloadBytes>;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final inversion.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes);

// The command report of `code`: the parameter at 1 (commands 3, 7, 8), the packet number at
// 60 (command 8), up to 60 data bytes at 1 (command 11), the CRC of bytes 0-61 at 62. Nothing
// for the codes the recorder must never get (below 2, 4, 12, above 14).
std::optional<CommandReport> buildCommandReport(int code, std::uint16_t parameter = 0, std::uint16_t packet = 0,
                                                std::span<const std::uint8_t> data = {});

struct LinkTimings {
    std::chrono::milliseconds responseTimeout{3000};
    std::chrono::milliseconds prepareWait{500};  // after command 10, while the bootloader starts
    std::chrono::milliseconds eraseWait{1000};   // after the erase was answered
};

enum class ExchangeStatus {
    Ok,
    WrongCode,     // the response does not repeat the command
    OutOfStep,     // it repeats the code, but answers another packet or fails its CRC
    TimedOut,      // no response within the time-out
    Disconnected,  // the recorder went away, or the command could not be sent
    Cancelled,
};

struct RecorderDownloadEvents {
    // Before and after each recording: its archive path (before: its place, after: where it
    // was filed), the recordings taken so far in this run (the current one included) and how
    // many are to be taken.
    std::function<void(const std::filesystem::path& path, int done, int total)> progress;
    // The recorder's last recording was downloaded in this run: it is shown.
    std::function<void(const std::filesystem::path& path)> lastRecordingDownloaded;
};

struct RecorderDownload {
    enum class Status {
        Finished,      // every recording was tried
        NoRecordings,  // the recorder holds none
        NotConnected,
        BadAnswer,     // the recorder did not answer the count with a count
        TimedOut,
        Disconnected,
        Cancelled,
    };
    Status status = Status::NotConnected;
    int onDevice = 0;
    int pending = 0;                                // not yet in the archive
    std::vector<std::filesystem::path> downloaded;  // complete, in the archive
    std::vector<std::string> failures;              // recordings that could not be taken, and why
};

struct FlashOutcome {
    enum class Status {
        Succeeded,
        NotConnected,
        ImageInvalid,  // the image failed its check: nothing was sent, nothing erased
        Failed,        // a command went unanswered or was answered with another code
        Cancelled,
    };
    Status status = Status::NotConnected;
    int groupsSent = 0;  // groups whose programming the recorder confirmed
    std::string detail;  // where it failed, for the diagnostic log
    bool succeeded() const { return status == Status::Succeeded; }
};

class RecorderLink {
public:
    using Log = std::function<void(const std::string& line)>;

    explicit RecorderLink(std::unique_ptr<ReportTransport> transport, LinkTimings timings = {});

    // Diagnostic console lines ("ecgCount:3"); none by default.
    void setLog(Log log) { log_ = std::move(log); }

    // Opens the recorder, closing an earlier handle.
    bool FindDevice();
    bool found() const { return device_.found(); }
    void close() { device_.close(); }
    // From any thread: the running exchange ends as soon as it can, and no other starts.
    void cancel() { device_.cancel(); }
    // Allows exchanges again after a cancel (a new connection).
    void resetCancel() { device_.resetCancel(); }

    // Sends one command report; false for refused codes and when it could not be sent.
    bool SendCommand(int code, std::uint16_t parameter = 0, std::uint16_t packet = 0,
                     std::span<const std::uint8_t> data = {});
    // One response into the response buffer.
    ReadStatus ReadResponse();
    // Takes what the response buffer holds by its code: the count (6), the length (7), the
    // version (14); the erase confirmation (2) is logged.
    void HandleResponse();
    const CommandReport& response() const { return response_; }

    // The recorder's firmware version (command 14); nothing when it did not answer.
    std::optional<std::string> GetFirmwareVersion();

    // Lists the recorder's recordings and downloads, in index order, those the archive does not
    // hold. Each goes to a temporary file beside its place and is filed by the archive's rule
    // once all its bytes arrived (another recording under the same name goes beside it);
    // anything else removes the temporary file, so the next connection tries again.
    RecorderDownload RunDownload(RecordArchive& archive, const RecorderDownloadEvents& events = {});

    // Prepare (10), erase (2), then each group as 60-byte chunks (11) and its byte count (3).
    // Succeeds only when every chunk and group was answered with its own code. `progress` is
    // called after each group with the groups done and the total.
    FlashOutcome FlashImage(const HexImage& image, const std::function<void(int done, int total)>& progress = {});

private:
    ExchangeStatus exchange(int code, std::uint16_t parameter = 0, std::uint16_t packet = 0,
                            std::span<const std::uint8_t> data = {});
    bool pause(std::chrono::milliseconds wait);
    void log(const std::string& line) const;
    ExchangeStatus answerStatus(int code, std::uint16_t packet);
    void dropStaleReports();
    // Whether the recorder's recording holds the samples and marks of the archived `file`.
    ExchangeStatus matchesArchived(std::uint16_t index, std::int64_t length, const std::filesystem::path& file,
                                   bool& same);
    struct Pending {
        RecordInfo info;
        std::filesystem::path place;
        std::int64_t length = 0;
        std::time_t end = -1;  // when the recording ended by its header; -1 when the header does not say
    };
    enum class Taken { Done, Failed, EndRun };
    Taken downloadRecording(int index, const Pending& entry, RecordArchive& archive, RecorderDownload& run,
                            std::filesystem::path& filed);

    HidDevice device_;
    LinkTimings timings_;
    Log log_;
    CommandReport command_{};
    CommandReport response_{};
    ExchangeStatus lastFailure_ = ExchangeStatus::Ok;
    bool echoesPacketNumbers_ = false;  // seen a data answer that repeats its packet number
    // What the responses said.
    int m_ecgCount = 0;
    std::uint32_t m_fileLength = 0;
    std::string m_firmwareVersion;
};

// Reads and checks the whole image file, then transfers it; an image that fails its check is
// not sent at all.
FlashOutcome transferFirmwareImage(RecorderLink& link, const std::filesystem::path& imageFile,
                                   const std::function<void(int done, int total)>& progress = {});

}  // namespace mirvale
