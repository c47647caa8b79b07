/*
 * Implements the report transport on hidapi's hidraw library, loaded at run time with dlopen and
 * used only through entry points looked up by name. The constructor keeps them only when all are
 * found and hid_init succeeds; otherwise lib_ stays empty, every open() fails and lastError() says
 * why. open() enumerates by the recorder's identifiers and opens the first device that can be
 * opened; write() and read() pass reports through, and a failed read closes the device so callers
 * see it as disconnected. makeReportTransport picks a socket transport instead when a socket path
 * is given.
 */
#include "device/hidapi_transport.h"

#include "device/socket_transport.h"

#include <hidapi/hidapi.h>

#include <dlfcn.h>

#include <algorithm>
#include <cwchar>

namespace mirvale {

// The few entry points of the library that the recorder needs, looked up by name.
struct HidapiTransport::Library {
    void* handle = nullptr;
    decltype(&::hid_init) init = nullptr;
    decltype(&::hid_exit) exit = nullptr;
    decltype(&::hid_enumerate) enumerate = nullptr;
    decltype(&::hid_free_enumeration) freeEnumeration = nullptr;
    decltype(&::hid_open_path) openPath = nullptr;
    decltype(&::hid_close) close = nullptr;
    decltype(&::hid_write) write = nullptr;
    decltype(&::hid_read_timeout) readTimeout = nullptr;
    decltype(&::hid_error) error = nullptr;

    // Resolves one entry point into target; false when the library does not export the name.
    template <class F>
    bool symbol(F& target, const char* name)
    {
        target = reinterpret_cast<F>(::dlsym(handle, name));
        return target != nullptr;
    }
};

namespace {

// Each character of a wide library message outside ASCII becomes a '?'.
std::string narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

}  // namespace

HidapiTransport::HidapiTransport(const char* library)
{
    // RTLD_NOW resolves the library's own symbols at load, so a library that cannot be bound fails
    // here rather than at a later call.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error_ = why ? why : "the HID library could not be loaded";
        return;
    }
    auto lib = std::make_unique<Library>();
    lib->handle = handle;
    const bool complete = lib->symbol(lib->init, "hid_init") && lib->symbol(lib->exit, "hid_exit") &&
                          lib->symbol(lib->enumerate, "hid_enumerate") &&
                          lib->symbol(lib->freeEnumeration, "hid_free_enumeration") &&
                          lib->symbol(lib->openPath, "hid_open_path") && lib->symbol(lib->close, "hid_close") &&
                          lib->symbol(lib->write, "hid_write") && lib->symbol(lib->readTimeout, "hid_read_timeout") &&
                          lib->symbol(lib->error, "hid_error");
    // hid_init runs here and hid_exit only in the destructor, so both happen only for a library
    // kept in lib_.
    if (!complete || lib->init() != 0) {
        error_ = std::string(library) + " lacks the functions needed or did not start";
        // The library stays loaded for the life of the program, as a loaded library would.
        return;
    }
    lib_ = std::move(lib);
}

HidapiTransport::~HidapiTransport()
{
    // The device is closed before hid_exit ends the library's use.
    close();
    if (lib_)
        lib_->exit();
}

bool HidapiTransport::libraryLoaded() const
{
    return lib_ != nullptr;
}

bool HidapiTransport::open()
{
    close();
    if (!lib_)
        return false;
    hid_device_info* list = lib_->enumerate(kRecorderVendorId, kRecorderProductId);
    int seen = 0;
    // The identifiers are checked again per entry. A device that fails to open leaves its path and
    // the library's reason in error_ and the search goes on; the loop ends at the first opened
    // device.
    for (hid_device_info* d = list; d && !device_; d = d->next) {
        ++seen;
        if (d->vendor_id != kRecorderVendorId || d->product_id != kRecorderProductId || !d->path)
            continue;
        device_ = lib_->openPath(d->path);
        if (!device_)
            error_ = std::string(d->path) + ": " + narrow(lib_->error(nullptr));
    }
    lib_->freeEnumeration(list);
    // When devices were listed but none opened, error_ keeps the reason of the last failed open
    // instead.
    if (!device_ && seen == 0)
        error_ = "no recorder among the HID devices";
    return device_ != nullptr;
}

void HidapiTransport::close()
{
    if (device_ && lib_)
        lib_->close(static_cast<hid_device*>(device_));
    device_ = nullptr;
}

bool HidapiTransport::write(const WireReport& report)
{
    if (!device_)
        return false;
    const int n = lib_->write(static_cast<hid_device*>(device_), report.data(), report.size());
    if (n < 0) {
        error_ = narrow(lib_->error(static_cast<hid_device*>(device_)));
        return false;
    }
    return true;
}

ReadStatus HidapiTransport::read(WireReport& report, std::chrono::milliseconds wait)
{
    if (!device_)
        return ReadStatus::Disconnected;
    // hidraw hands over the payload of a report without numbered reports: the report ID is put
    // back in front, as it arrives from the other transports.
    report.fill(0);
    // The payload goes in after byte 0, which stays 0 from the fill. The wait is clamped to
    // 0..60000 ms for the library's int argument; n counts the bytes read, and 0 means nothing
    // came in time.
    const int n = lib_->readTimeout(static_cast<hid_device*>(device_), report.data() + 1, kReportPayloadBytes,
                                    static_cast<int>(std::clamp<long long>(wait.count(), 0, 60000)));
    if (n < 0) {
        error_ = narrow(lib_->error(static_cast<hid_device*>(device_)));
        // Closing makes isOpen() false, so HidDevice::ReadReport reports Disconnected until open()
        // succeeds again.
        close();
        return ReadStatus::Disconnected;
    }
    return n == 0 ? ReadStatus::TimedOut : ReadStatus::Ok;
}

std::unique_ptr<ReportTransport> makeReportTransport(const std::string& socketPath)
{
    // A non-empty socket path selects SocketTransport; otherwise the hidraw library of the default
    // name is used.
    if (!socketPath.empty())
        return std::make_unique<SocketTransport>(socketPath);
    return std::make_unique<HidapiTransport>();
}

}  // namespace mirvale
