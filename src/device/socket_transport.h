#pragma once
// Reports over a UNIX stream socket: the recorder simulator's stand-in for the USB cable. Each
// report travels as its 65 wire bytes in each direction.

#include "device/report_transport.h"

#include <filesystem>

namespace mirvale {

class SocketTransport : public ReportTransport {
public:
    explicit SocketTransport(std::filesystem::path socketPath);
    ~SocketTransport() override;

    bool open() override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    bool write(const WireReport& report) override;
    ReadStatus read(WireReport& report, std::chrono::milliseconds wait) override;
    std::string lastError() const override { return error_; }

    // Whether something listens at `socketPath` now (a connection is made and closed at once).
    static bool connectable(const std::filesystem::path& socketPath);

private:
    std::filesystem::path path_;
    int fd_ = -1;
    WireReport partial_{};       // a report that arrived in pieces
    std::size_t partialBytes_ = 0;
    std::string error_;
};

// A connected UNIX stream socket to `path`, or -1 with `error` set (missing, not a socket,
// nobody listening, path too long).
int connectUnixSocket(const std::filesystem::path& path, std::string* error);

}  // namespace mirvale
