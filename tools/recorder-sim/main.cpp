// recorder-sim: a USB recorder on a UNIX socket, for trying and testing the program's USB path
// without the device. Set recorder/socket in mirvale.ini to the same path.

#include "recorder_sim.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Written only by the signal handler and read by the wait loop in main; volatile sig_atomic_t is
// the type a handler may set.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// Printed for --help and after each command-line error.
const char* const kUsage =
    "usage: recorder-sim --socket PATH --recordings DIR [options]\n"
    "  --socket PATH       the socket to listen on (a stale one is replaced)\n"
    "  --recordings DIR    the recorder's recordings: the .ECG files of DIR in name order\n"
    "  --version TEXT      the firmware version it reports (default 1.0.0.0)\n"
    "  --received FILE     appends the firmware it receives: prepare, erase, group COUNT HEX\n"
    "  --stop-after N      answers N reports, then falls silent\n"
    "  --wrong-code-at N   answers report N with a wrong code\n"
    "  --close-after N     hangs up after answering report N\n"
    "  --duplicate-at N    sends its answer to report N a second time, unasked, just before\n"
    "                      its answer to the next report\n"
    "  --delay-ms MS       waits MS milliseconds before every answer\n";

// Accepts only a whole decimal number from 0 to 1000000000, so the cast to int cannot overflow;
// trailing characters such as "5ms" or a sign below zero refuse it.
bool number(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || value < 0 || value > 1000000000)
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    mirvale::SimulatorOptions options;
    std::string recordings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Every option but --help takes a value, so one at the end of the line is refused here.
        if (i + 1 >= argc) {
            std::cerr << "recorder-sim: " << arg << " needs a value\n" << kUsage;
            return 2;
        }
        // The value is consumed before the name is checked, so an unknown option is reported with
        // the word after it.
        const char* value = argv[++i];
        int n = 0;
        if (arg == "--socket")
            options.socketPath = value;
        else if (arg == "--recordings")
            recordings = value;
        else if (arg == "--version")
            options.version = value;
        else if (arg == "--received")
            options.receivedFile = value;
        else if ((arg == "--stop-after" || arg == "--wrong-code-at" || arg == "--close-after" || arg == "--duplicate-at" ||
                  arg == "--delay-ms") &&
                 number(value, n)) {
            // Only the numeric options whose value number accepted get here; a bad number falls to
            // the error below.
            if (arg == "--stop-after")
                options.stopAfter = n;
            else if (arg == "--wrong-code-at")
                options.wrongCodeAt = n;
            else if (arg == "--close-after")
                options.closeAfter = n;
            else if (arg == "--duplicate-at")
                options.duplicateAt = n;
            else
                options.delay = std::chrono::milliseconds(n);
        } else {
            // Unknown names and unusable numbers both end here with status 2.
            std::cerr << "recorder-sim: bad option " << arg << ' ' << value << '\n' << kUsage;
            return 2;
        }
    }
    // The remaining options keep their SimulatorOptions defaults.
    if (options.socketPath.empty() || recordings.empty()) {
        std::cerr << "recorder-sim: --socket and --recordings are required\n" << kUsage;
        return 2;
    }
    // The error_code form of is_directory does not throw, so a path that cannot be checked is
    // reported as not a folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(recordings, ec)) {
        std::cerr << "recorder-sim: " << recordings << " is not a folder\n";
        return 2;
    }
    // Loaded once, before the socket opens.
    options.recordings = mirvale::loadSimulatorRecordings(recordings);

    mirvale::RecorderSimulator simulator(std::move(options));
    std::string error;
    // On failure start fills error, which is printed before exiting with status 1.
    if (!simulator.start(&error)) {
        std::cerr << "recorder-sim: " << error << '\n';
        return 1;
    }
    // Installed only once the simulator listens; before that SIGINT and SIGTERM end the program
    // the default way.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::cout << "recorder-sim: listening" << std::endl;
    // pause sleeps until a signal's handler has run; any other signal that returns wakes it only
    // to find the flag clear.
    while (!stopRequested)
        ::pause();
    // Reached after SIGINT or SIGTERM, so the simulator is stopped before exiting with status 0.
    simulator.stop();
    return 0;
}
