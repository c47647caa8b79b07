#pragma once
// The HTTP client of the update server and the account server's plug-in: a small text fetch,
// a reachability probe and a file download that can be paused and cancelled. HTTP, or HTTPS
// with the server's certificate verified against the system's authorities, as the URL says; no
// redirects followed; the proxy comes from the environment (http_proxy, no_proxy).
// Every call blocks: run downloads and checks on a worker thread, and give it an abort flag
// so that it ends within about a second when the program closes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace mirvale {

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{2000};
    int connectRetries = 2;                          // further attempts when no connection could be made
    std::chrono::milliseconds textTimeout{5000};     // a whole text fetch
    std::chrono::milliseconds stallTimeout{30000};   // a download that receives nothing this long fails
    std::uint64_t maxDownloadBytes = 256ull << 20;   // larger announced files are refused
    // When given and set (from any thread), every call ends as soon as it can, as failed or
    // cancelled; nothing is retried and no file is written.
    const std::atomic<bool>* abort = nullptr;
};

// Up to this many bytes of a text answer are used.
inline constexpr std::size_t kHttpTextLimit = 128;

// GET `url`; up to the first 128 bytes of a 200 answer, decoded from the ANSI code page to
// UTF-8. Empty on any failure (no connection, another status, an empty body); a network failure
// writes "URL=%s" and "Exception:%s" lines to the diagnostic console.
std::string HttpGetText(const std::string& url, const HttpOptions& options = {});

// Whether a connection to the server of `url` can be established now (a real connection
// attempt, nothing is requested).
bool HttpServerReachable(const std::string& url, const HttpOptions& options = {});

// Shared between the thread running a download and the one watching it (the progress dialog):
// the watcher pauses, resumes or cancels, the download reports its progress.
class DownloadControl {
public:
    // Called on the downloading thread whenever the percentage changes.
    using Progress = std::function<void(int percent, std::uint64_t received, std::uint64_t total)>;

    explicit DownloadControl(Progress progress = {}) : progress_(std::move(progress)) {}

    // The download holds after the data it is writing until resume() or cancel().
    void pause();
    void resume();
    // The download stops as soon as it can and leaves no file behind.
    void cancel();
    bool cancelled() const;

    // For the download: waits while paused; false once cancelled.
    bool waitWhilePaused();
    void report(std::uint64_t received, std::uint64_t total);

private:
    Progress progress_;
    int lastPercent_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool cancelled_ = false;
};

enum class DownloadStatus {
    Completed,
    Cancelled,
    NotConnected,  // no connection, or it broke before an answer
    HttpError,     // an answer other than 200 (httpStatus says which)
    NoLength,      // the answer did not announce its length, or announced an empty file
    TooLarge,      // the announced length is above the limit
    Truncated,     // fewer bytes arrived than announced
    Stalled,       // nothing arrived for the stall time-out
    WriteFailed,   // the file could not be written
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::NotConnected;
    long httpStatus = 0;
    std::uint64_t bytes = 0;    // bytes received
    std::string detail;         // what went wrong, for the diagnostic console
    bool completed() const { return status == DownloadStatus::Completed; }
};

const char* downloadStatusName(DownloadStatus status);

// GET `url` into `target`. Only a complete answer (200, announced length, every byte) replaces
// the target, in one step; otherwise any earlier file of that name is left as it was.
DownloadResult HttpDownloadFile(const std::string& url, const std::filesystem::path& target, DownloadControl& control,
                                const HttpOptions& options = {});

}  // namespace mirvale
