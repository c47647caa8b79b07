#pragma once
// How 65-byte HID reports reach the USB recorder: through the platform's HID library, or, for
// trying and testing the program without a recorder, through the recorder simulator's socket.
// The protocol above cannot tell the two apart.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mirvale {

inline constexpr std::uint16_t kRecorderVendorId = 0x04D8;
inline constexpr std::uint16_t kRecorderProductId = 0x003C;

inline constexpr std::size_t kReportPayloadBytes = 64;
// On the wire every report carries the report ID (always 0 for the recorder) before its payload.
inline constexpr std::size_t kWireReportBytes = kReportPayloadBytes + 1;
using WireReport = std::array<std::uint8_t, kWireReportBytes>;

enum class ReadStatus {
    Ok,
    TimedOut,      // nothing arrived within the wait
    Disconnected,  // the recorder went away (unplugged, simulator stopped); the transport is closed
    Cancelled,     // the exchange was cancelled from another thread
};

class ReportTransport {
public:
    virtual ~ReportTransport() = default;

    // Looks for the recorder and opens it; whatever was open before is closed first.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // One whole report; false when it could not be sent.
    virtual bool write(const WireReport& report) = 0;
    // One whole report, waiting at most `wait` for it.
    virtual ReadStatus read(WireReport& report, std::chrono::milliseconds wait) = 0;

    // What was tried last, for the diagnostic log ("no recorder among 2 HID devices").
    virtual std::string lastError() const = 0;
};

// The transport of the settings: the simulator's socket at `socketPath`, or the HID library when
// the path is empty.
std::unique_ptr<ReportTransport> makeReportTransport(const std::string& socketPath);

}  // namespace mirvale
