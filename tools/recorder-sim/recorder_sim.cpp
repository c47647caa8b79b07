/*
 * Simulates the recorder's end of the link over a UNIX stream socket. listen() binds the socket,
 * serve() accepts one client at a time, and serveConnection() collects fixed-size wire reports and
 * passes each command to answer(). answer() builds the reply from the options' recordings and from
 * the firmware group collected so far. A report counter shared across connections, together with
 * the misbehaviour options, decides for each report whether its reply is dropped, altered,
 * delayed, repeated or followed by a hang-up. stop() sets the stop flag that each poll loop checks
 * at least every 50 ms, joins the serving thread and removes the socket file.
 */
#include "recorder_sim.h"

#include "record/ecg_header.h"
#include "record/posix_file.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace mirvale {

namespace fs = std::filesystem;

std::vector<std::vector<std::uint8_t>> loadSimulatorRecordings(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // A missing or unreadable folder ends the loop at once through ec, so the result is an empty
    // list rather than an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // Uppercasing the extension lets ".ecg" and ".Ecg" match as well as ".ECG".
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
        if (ext == ".ECG" && it->is_regular_file())
            files.push_back(it->path());
    }
    // All paths share one folder, so sorting them sorts by file name, and recording index 0 is the
    // first name.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> recordings;
    for (const fs::path& file : files) {
        const PosixFile in = PosixFile::open(file, PosixFile::Mode::Read);
        // A negative length gives an empty buffer. The resize that follows trims the buffer to
        // what readAt returned, so a short read yields a shorter recording.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(in.length(), 0)));
        bytes.resize(in.readAt(0, bytes));
        recordings.push_back(std::move(bytes));
    }
    return recordings;
}

RecorderSimulator::RecorderSimulator(SimulatorOptions options) : options_(std::move(options)) {}

RecorderSimulator::~RecorderSimulator()
{
    stop();
}

bool RecorderSimulator::listen(std::string* error)
{
    const auto fail = [&](const std::string& why) {
        if (error)
            *error = options_.socketPath.string() + ": " + why;
        return false;
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = options_.socketPath.string();
    // sun_path must also hold the terminating NUL, so a path exactly as long as the field is
    // refused; the memcpy below copies that NUL too.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return fail("not a usable socket path");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st{};
    // lstat does not follow links, so only a socket file itself is removed. Removing it lets bind
    // succeed instead of failing because the address is in use.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail("exists and is not a socket");
        ::unlink(path.c_str());
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        // errno is read before close runs, since close could overwrite it.
        const std::string why = std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return fail(why);
    }
    return true;
}

void RecorderSimulator::serve()
{
    // The 50 ms poll timeout bounds how long stop() waits for this loop. Each connection is served
    // to its end before the next accept, so clients are handled strictly one after another.
    while (!stopping_ && listenFd_ >= 0) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            serveConnection(fd);
    }
}

bool RecorderSimulator::start(std::string* error)
{
    if (!listen(error))
        return false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void RecorderSimulator::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(options_.socketPath.c_str());
    }
}

void RecorderSimulator::serveConnection(int fd)
{
    WireReport in{};
    std::size_t have = 0;
    std::vector<std::uint8_t> duplicate;
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        // Only the bytes still missing from the current report are requested, so bytes of the next
        // report stay in the socket for the next pass.
        const ssize_t n = ::recv(fd, in.data() + have, in.size() - have, 0);
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
        if (have < in.size())
            continue;
        have = 0;
        // The count runs across connections and includes reports that get no answer. For example,
        // stopAfter 5 answers reports 1 to 5 and then stays silent on every later report, even
        // after the client reconnects.
        const int number = ++reports_;
        if (options_.stopAfter > 0 && number > options_.stopAfter)
            continue;
        CommandReport command;
        // The first byte of the wire report is dropped; the command occupies the bytes after it.
        std::copy(in.begin() + 1, in.end(), command.begin());
        std::optional<CommandReport> reply = answer(command);
        if (!reply)
            continue;
        // XOR 0x40 flips one bit of the echoed code, so 0x01 becomes 0x41. The CRC was computed
        // before this change, so such an answer also fails its CRC check unless plainAnswers is
        // set.
        if (number == options_.wrongCodeAt)
            (*reply)[0] = static_cast<std::uint8_t>((*reply)[0] ^ 0x40);
        if (options_.delay.count() > 0)
            std::this_thread::sleep_for(options_.delay);
        // A duplicate goes out together with the next answer, so that it arrives after that
        // answer's command was sent, as a stray report in the middle of a download does.
        std::vector<std::uint8_t> out(std::move(duplicate));
        duplicate.clear();
        // at is 0, or one wire report's length when a duplicate is pending. Byte at stays 0 and
        // the answer fills the bytes after it. Example: with duplicateAt 3, report 3's answer goes
        // out once, and report 4's send holds that copy followed by report 4's own answer, twice
        // kWireReportBytes in all.
        const std::size_t at = out.size();
        out.resize(at + kWireReportBytes, 0);
        std::copy(reply->begin(), reply->end(), out.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        if (number == options_.duplicateAt)
            duplicate.assign(out.begin() + static_cast<std::ptrdiff_t>(at), out.end());
        // MSG_NOSIGNAL makes a peer that hung up produce an error return instead of SIGPIPE. Any
        // short or failed send ends the connection.
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            break;
        if (number == options_.closeAfter)
            break;
    }
    ::close(fd);
}

void RecorderSimulator::logFirmware(const std::string& line)
{
    if (options_.receivedFile.empty())
        return;
    // The file is opened in append mode for each line, so lines from earlier runs are kept and
    // each line reaches the file when out closes.
    std::ofstream out(options_.receivedFile, std::ios::app);
    out << line << '\n';
}

std::optional<CommandReport> RecorderSimulator::answer(const CommandReport& command)
{
    // The last two bytes hold the little-endian CRC-16/XMODEM of bytes 0-61. On a mismatch the
    // command gets no answer at all.
    if (readLe16(&command[62]) != crc16Xmodem(std::span(command).first(62)))
        return std::nullopt;
    CommandReport reply{};
    // Every answer echoes the command code in byte 0. An unknown code gets that byte and zeros.
    reply[0] = command[0];
    const std::uint16_t parameter = readLe16(&command[1]);
    const auto recording = [this](std::uint16_t index) -> const std::vector<std::uint8_t>* {
        return index < options_.recordings.size() ? &options_.recordings[index] : nullptr;
    };
    switch (command[0]) {
    case recorder_command::Prepare:
        group_.clear();
        logFirmware("prepare");
        return std::nullopt;
    case recorder_command::Erase:
        group_.clear();
        logFirmware("erase");
        break;
    case recorder_command::Chunk:
        // Each chunk appends kChunkDataBytes bytes, starting at byte 1. group_ keeps growing until
        // Program, Erase or Prepare clears it.
        group_.insert(group_.end(), command.begin() + 1, command.begin() + 1 + kChunkDataBytes);
        break;
    case recorder_command::Program: {
        std::string line = "group " + std::to_string(parameter) + " ";
        char hex[3];
        // parameter is the group's byte count, and at most that many collected bytes are logged,
        // as two uppercase hex digits each. For example, bytes 0A FF 10 with parameter 3 give
        // "group 3 0AFF10". hex holds the two digits plus the NUL.
        for (std::size_t i = 0; i < std::min<std::size_t>(parameter, group_.size()); ++i) {
            std::snprintf(hex, sizeof hex, "%02X", group_[i]);
            line += hex;
        }
        logFirmware(line);
        group_.clear();
        break;
    }
    case recorder_command::Count:
        // The count field has 16 bits, so any larger number of recordings is reported as 65535.
        writeLe16(&reply[1], static_cast<std::uint16_t>(std::min<std::size_t>(options_.recordings.size(), 65535)));
        break;
    case recorder_command::Length: {
        const auto* r = recording(parameter);
        // Bytes 1-4 hold the length, or 0 for an index past the list.
        writeLe32(&reply[1], r ? static_cast<std::int32_t>(r->size()) : 0);
        break;
    }
    case recorder_command::Data: {
        if (!options_.plainAnswers) {
            reply[60] = command[60];
            reply[61] = command[61];
        }
        // Bytes 60-61 carry the packet number p, and the packet starts at p × kPacketDataBytes in
        // the recording. The last packet is cut at the recording's end, and a packet wholly past
        // the end stays all zeros.
        const std::size_t from = std::size_t{readLe16(&command[60])} * kPacketDataBytes;
        if (const auto* r = recording(parameter); r && from < r->size())
            std::copy_n(r->begin() + static_cast<std::ptrdiff_t>(from), std::min(kPacketDataBytes, r->size() - from),
                        reply.begin() + 1);
        break;
    }
    case recorder_command::Version:
        // Zero-ended before the CRC.
        std::copy_n(options_.version.begin(), std::min<std::size_t>(options_.version.size(), 60), reply.begin() + 1);
        break;
    default:
        break;
    }
    // tamper runs before the CRC is written, so its edits still get a matching CRC. With
    // plainAnswers set, bytes 62-63 stay as tamper left them.
    if (options_.tamper)
        options_.tamper(command, reply);
    if (!options_.plainAnswers)
        writeLe16(&reply[62], crc16Xmodem(std::span(reply).first(62)));
    return reply;
}

}  // namespace mirvale
