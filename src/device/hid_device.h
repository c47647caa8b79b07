#pragma once
// The recorder as a HID device: found by its vendor and product identifiers, written in 64-byte
// payloads padded with 0xFF, read one report at a time. It knows nothing of what the reports
// mean; the recorder link builds and reads them.

#include "device/report_transport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace mirvale {

class HidDevice {
public:
    explicit HidDevice(std::unique_ptr<ReportTransport> transport);

    // Opens the recorder; the handle of an earlier search is closed first.
    bool FindDevice();
    bool found() const { return transport_->isOpen(); }
    void close() { transport_->close(); }

    // Sends `length` bytes as consecutive reports (report ID 0, 64 data bytes, a short last
    // group padded with 0xFF). The result of the last write: 0 when nothing or not all was sent.
    int WriteReports(const std::uint8_t* data, std::size_t length);

    // One input report without its report ID. Waits at most `timeout`; a cancel() from another
    // thread ends the wait at once.
    ReadStatus ReadReport(std::span<std::uint8_t, kReportPayloadBytes> buffer, std::chrono::milliseconds timeout);

    // Ends a waiting ReadReport and refuses every later exchange until reset.
    void cancel() { cancelled_ = true; }
    void resetCancel() { cancelled_ = false; }
    bool cancelled() const { return cancelled_; }

    ReportTransport& transport() { return *transport_; }

private:
    std::unique_ptr<ReportTransport> transport_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace mirvale
