/*
 * Sends and receives the recorder's reports over the ReportTransport it owns, adding and removing
 * the leading report ID byte. An atomic cancel flag stops writes before they start and ends a read
 * within one kCancelSlice.
 */
#include "device/hid_device.h"

#include <algorithm>
#include <cstring>

namespace mirvale {

namespace {

// A cancel is noticed within this time even while the recorder says nothing.
constexpr std::chrono::milliseconds kCancelSlice{50};

}  // namespace

HidDevice::HidDevice(std::unique_ptr<ReportTransport> transport) : transport_(std::move(transport)) {}

bool HidDevice::FindDevice()
{
    return transport_->open();
}

int HidDevice::WriteReports(const std::uint8_t* data, std::size_t length)
{
    if (!transport_->isOpen() || length == 0 || cancelled_)
        return 0;
    int result = 0;
    // 100 bytes go as two reports: 64 bytes, then 36 followed by 28 bytes of 0xFF. A failed write
    // stops the rest.
    for (std::size_t offset = 0; offset < length; offset += kReportPayloadBytes) {
        WireReport report;
        report.fill(0xFF);
        report[0] = 0;
        const std::size_t n = std::min(kReportPayloadBytes, length - offset);
        std::memcpy(report.data() + 1, data + offset, n);
        result = transport_->write(report) ? 1 : 0;
        if (!result)
            break;
    }
    return result;
}

ReadStatus HidDevice::ReadReport(std::span<std::uint8_t, kReportPayloadBytes> buffer, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WireReport report;
    while (!cancelled_) {
        if (!transport_->isOpen())
            return ReadStatus::Disconnected;
        // Each transport read waits one slice at most, so cancel and the open state are rechecked;
        // a 120 ms timeout waits 50, 50, then about 20 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const ReadStatus status = transport_->read(report, std::clamp(left, std::chrono::milliseconds(0), kCancelSlice));
        if (status == ReadStatus::Ok) {
            std::memcpy(buffer.data(), report.data() + 1, kReportPayloadBytes);
            return status;
        }
        if (status != ReadStatus::TimedOut)
            return status;
        // That slice was the rest of the timeout, so this time-out is final.
        if (left <= kCancelSlice)
            return ReadStatus::TimedOut;
    }
    return ReadStatus::Cancelled;
}

}  // namespace mirvale
