#pragma once
// A stand-in for the USB recorder: it listens on a UNIX socket and answers the recorder's
// command set over 65-byte reports, from recordings held in memory. A data packet's answer
// repeats its packet number at 60, and every answer carries the CRC of its bytes 0-61 at 62.
// It can also misbehave on purpose (fall silent, answer with a wrong code, hang up, answer
// slowly, send an answer twice), and it writes down
// every firmware group it receives so that a transfer can be compared with its image.

#include "device/recorder_link.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirvale {

struct SimulatorOptions {
    std::filesystem::path socketPath;
    std::vector<std::vector<std::uint8_t>> recordings;
    std::string version = "1.0.0.0";
    std::filesystem::path receivedFile;  // firmware log: "prepare", "erase", "group COUNT HEX" lines
    // Misbehaviour, counted in reports received over the simulator's life (1-based); 0: never.
    int stopAfter = 0;    // answers this many reports, then none at all
    int wrongCodeAt = 0;  // this report is answered with a wrong code
    int closeAfter = 0;   // hangs up after answering this report
    int duplicateAt = 0;  // this report's answer is sent again, unasked, before the next answer
    std::chrono::milliseconds delay{0};  // before every answer
    bool plainAnswers = false;  // answers carry only what they must: no packet number, no CRC
    // Lets a test change an answer before it goes out (a count of 65535, a length of 4 GiB);
    // the CRC is computed after it.
    std::function<void(const CommandReport& command, CommandReport& answer)> tamper;
};

// The .ECG files of `folder` in name order (any case of the extension).
std::vector<std::vector<std::uint8_t>> loadSimulatorRecordings(const std::filesystem::path& folder);

class RecorderSimulator {
public:
    explicit RecorderSimulator(SimulatorOptions options);
    ~RecorderSimulator();  // stops serving and removes the socket
    RecorderSimulator(const RecorderSimulator&) = delete;
    RecorderSimulator& operator=(const RecorderSimulator&) = delete;

    // Binds the socket (a stale socket file of an earlier run is replaced). False with a reason.
    bool listen(std::string* error);
    // Serves one connection after the other until stop(); on the calling thread.
    void serve();
    // listen() and serve() on a thread of its own.
    bool start(std::string* error = nullptr);
    void stop();

    // The answer the recorder gives to one command report; nothing for commands it does not
    // answer (prepare) or whose CRC is wrong.
    std::optional<CommandReport> answer(const CommandReport& command);

    int reportsReceived() const { return reports_; }

private:
    void serveConnection(int fd);
    void logFirmware(const std::string& line);

    SimulatorOptions options_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> reports_{0};
    std::vector<std::uint8_t> group_;  // chunks of the firmware group being received
    std::thread thread_;
};

}  // namespace mirvale
