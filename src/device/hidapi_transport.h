#pragma once
// Reports through hidapi's hidraw back end, loaded when the transport is made, so that the
// program starts where the library is missing (the recorder is then never found).

#include "device/report_transport.h"

#include <memory>

namespace mirvale {

class HidapiTransport : public ReportTransport {
public:
    // `library`: the shared object to load (tests name one that does not exist).
    explicit HidapiTransport(const char* library = "libhidapi-hidraw.so.0");
    ~HidapiTransport() override;

    bool libraryLoaded() const;

    // The first HID device with the recorder's vendor and product identifiers.
    bool open() override;
    void close() override;
    bool isOpen() const override { return device_ != nullptr; }
    bool write(const WireReport& report) override;
    ReadStatus read(WireReport& report, std::chrono::milliseconds wait) override;
    std::string lastError() const override { return error_; }

private:
    struct Library;
    std::unique_ptr<Library> lib_;
    void* device_ = nullptr;  // hid_device*
    std::string error_;
};

}  // namespace mirvale
