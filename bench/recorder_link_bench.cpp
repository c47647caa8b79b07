// The host's share of a recording download from the USB recorder: a recording of 1 MB from
// the simulator (about 18 700 round trips of 56 bytes) beside the bare round trip of one
// 65-byte report over the same kind of socket. Both report the time per round trip; the
// difference is what the protocol code, the archive placement and the file writing add.

#include "device/record_archive.h"
#include "device/recorder_link.h"
#include "device/socket_transport.h"
#include "recorder_sim.h"
#include "record/record_file.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace mirvale;

constexpr std::size_t kRecordingBytes = 1 << 20;

fs::path freshFolder()
{
    char pattern[] = "/tmp/mirvale-bench-XXXXXX";
    return ::mkdtemp(pattern);
}

std::vector<std::uint8_t> recordingBytes()
{
    std::vector<std::uint8_t> bytes(kRecordingBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    EcgHeader header;
    header.sampleRate = 200;
    header.startYear = 14;
    header.startMonth = 3;
    header.startTime = 5101530;
    const auto h = header.serialize();
    std::copy(h.begin(), h.end(), bytes.begin());
    return bytes;
}

// The bare round trip: a peer that sends every 65-byte report straight back.
void BM_BareSocketRoundTrip(benchmark::State& state)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::thread echo([peer = fds[1]] {
        WireReport report;
        while (::recv(peer, report.data(), report.size(), MSG_WAITALL) == static_cast<ssize_t>(report.size()))
            ::send(peer, report.data(), report.size(), MSG_NOSIGNAL);
    });
    WireReport report{};
    for (auto _ : state) {
        ::send(fds[0], report.data(), report.size(), MSG_NOSIGNAL);
        ::recv(fds[0], report.data(), report.size(), MSG_WAITALL);
        benchmark::DoNotOptimize(report);
    }
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.counters["per_round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

// The whole download of one recording, round trips counted from the exchanges made.
void BM_DownloadRecording(benchmark::State& state)
{
    const fs::path dir = freshFolder();
    SimulatorOptions options;
    options.socketPath = dir / "recorder.sock";
    options.recordings = {recordingBytes()};
    RecorderSimulator simulator(options);
    if (!simulator.start()) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    RecordArchive archive(dir / "Corvana");
    archive.scan();
    RecorderLink link(std::make_unique<SocketTransport>(options.socketPath));
    double roundTrips = 0;
    for (auto _ : state) {
        state.PauseTiming();
        link.FindDevice();
        const int before = simulator.reportsReceived();
        state.ResumeTiming();
        const RecorderDownload run = link.RunDownload(archive);
        state.PauseTiming();
        if (run.downloaded.size() != 1) {
            state.SkipWithError("the download failed");
            break;
        }
        roundTrips += simulator.reportsReceived() - before;
        fs::remove(run.downloaded[0]);
        state.ResumeTiming();
    }
    state.counters["round_trips"] = roundTrips / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["per_round_trip"] = benchmark::Counter(roundTrips, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    simulator.stop();
    fs::remove_all(dir);
}
BENCHMARK(BM_DownloadRecording)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
