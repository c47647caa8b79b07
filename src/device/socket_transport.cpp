/*
 * Carries reports over a UNIX stream socket: connectUnixSocket checks the path and connects, open
 * always starts from a fresh connection, write pushes all 65 bytes of a report, and read waits for
 * bytes and gathers them in partial_ until a whole report is there. Every send, poll or receive
 * error, and the peer closing its end, closes the descriptor and stores the reason in error_.
 * After that isOpen is false, write fails and read reports Disconnected until open succeeds again.
 * close also drops a half-received report, so a new connection starts on a report boundary.
 */
#include "device/socket_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mirvale {

int connectUnixSocket(const std::filesystem::path& path, std::string* error)
{
    // Stores "path: reason" only when the caller passed somewhere to put it (connectable passes
    // null), and gives -1 so each check ends in one statement.
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = path.string() + ": " + why;
        return -1;
    };
    struct stat st{};
    // Looking at the file first lets the error tell a missing path or a file that is not a socket
    // apart from nobody listening.
    if (::stat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISSOCK(st.st_mode))
        return fail("not a socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path needs room for the terminating zero as well, hence >=, and the copy below takes
    // size + 1 bytes.
    if (text.size() >= sizeof(address.sun_path))
        return fail("socket path too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // SOCK_CLOEXEC keeps the descriptor out of any child process the program starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    return fd;
}

SocketTransport::SocketTransport(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

SocketTransport::~SocketTransport()
{
    close();
}

bool SocketTransport::open()
{
    close();
    error_.clear();
    fd_ = connectUnixSocket(path_, &error_);
    return fd_ >= 0;
}

void SocketTransport::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Forgetting the gathered bytes keeps a later connection's bytes from being appended to a
    // report of this one.
    partialBytes_ = 0;
}

bool SocketTransport::write(const WireReport& report)
{
    std::size_t sent = 0;
    // send may take fewer bytes than offered, so it loops. MSG_NOSIGNAL turns a peer that went
    // away into an error instead of a SIGPIPE that would end the program. If fd_ is closed
    // already, the loop never runs and sent stays 0, so false is returned.
    while (fd_ >= 0 && sent < report.size()) {
        const ssize_t n = ::send(fd_, report.data() + sent, report.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = std::string("send: ") + std::strerror(errno);
            close();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent == report.size();
}

ReadStatus SocketTransport::read(WireReport& report, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (fd_ >= 0) {
        // An answer is rarely there the moment after its command went out: wait first, then take it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno != EINTR) {
            error_ = std::string("poll: ") + std::strerror(errno);
            close();
            return ReadStatus::Disconnected;
        }
        if (ready == 0)
            return ReadStatus::TimedOut;
        // Interrupted by a signal: polls again with the time that is left.
        if (ready < 0)
            continue;
        // Asks only for the bytes still missing from this report, so the next report's bytes stay
        // in the socket. For example, after 40 bytes it asks for at most 25. MSG_DONTWAIT keeps a
        // spurious wake-up from blocking here.
        const ssize_t n = ::recv(fd_, partial_.data() + partialBytes_, partial_.size() - partialBytes_, MSG_DONTWAIT);
        if (n > 0) {
            partialBytes_ += static_cast<std::size_t>(n);
            if (partialBytes_ == partial_.size()) {
                report = partial_;
                partialBytes_ = 0;
                return ReadStatus::Ok;
            }
            continue;
        }
        // A zero return is the peer closing the connection in order.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            error_ = n == 0 ? "the recorder closed the connection" : std::string("recv: ") + std::strerror(errno);
            close();
            return ReadStatus::Disconnected;
        }
    }
    return ReadStatus::Disconnected;
}

bool SocketTransport::connectable(const std::filesystem::path& socketPath)
{
    const int fd = connectUnixSocket(socketPath, nullptr);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

}  // namespace mirvale
