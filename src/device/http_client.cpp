/*
 * Performs the program's HTTP requests with libcurl: a short text fetch, a reachability test and a
 * file download with pause, cancel, stall detection and progress. Every request starts from
 * newEasy's shared settings and runs through performWithRetries, which repeats only failures to
 * connect; an optional abort flag in HttpOptions ends a transfer through libcurl's progress
 * callback. A download collects its body in memory in a DownloadState, checks status and announced
 * length at the first bytes, and writes the target only once the body is complete. DownloadControl
 * links the transfer thread with whoever pauses, cancels or watches progress.
 */
#include "device/http_client.h"

#include "record/codepage.h"
#include "record/replace_file.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace mirvale {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A handle with the settings every request shares.
Easy newEasy(const std::string& url, const HttpOptions& options)
{
    // A function-local static runs curl_global_init once, on the first request from any thread; if
    // it failed, every later request gets no handle.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return nullptr;
    Easy curl(curl_easy_init());
    if (!curl)
        return nullptr;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mirvale");
    // Only the URL's own protocol, and no redirect may lead elsewhere. HTTPS always verifies
    // the server's certificate and name.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, url.starts_with("https://") ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // This bounds each attempt's connection only; HttpGetText adds a limit on the whole transfer,
    // HttpDownloadFile relies on the stall check instead.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
    return curl;
}

bool aborted(const HttpOptions& options)
{
    // Options without an abort flag are never aborted.
    return options.abort && options.abort->load();
}

// Ends a transfer that is waiting for a connection or an answer once the abort flag is set.
int watchAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return aborted(*static_cast<const HttpOptions*>(user)) ? 1 : 0;
}

void watchForAbort(CURL* curl, const HttpOptions& options)
{
    // libcurl calls the progress function only with NOPROGRESS off; the options' address is handed
    // over, so they must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watchAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &options);
}

// Runs the request, trying again while the connection itself cannot be made. A time-out after
// the connection was made (a server that does not answer) is final: trying again would only
// wait as long once more.
CURLcode performWithRetries(CURL* curl, const HttpOptions& options)
{
    CURLcode code = CURLE_OK;
    // At most connectRetries + 1 attempts: with 2 retries, three. An abort flag set between
    // attempts stops the retries.
    for (int attempt = 0; attempt <= options.connectRetries && !aborted(options); ++attempt) {
        code = curl_easy_perform(curl);
        curl_off_t connectTime = 0;
        // A connect time of 0 means no connection was made, which tells a time-out while
        // connecting from one while waiting for the answer.
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
        const bool connectFailed = code == CURLE_COULDNT_CONNECT ||
                                   (code == CURLE_OPERATION_TIMEDOUT && connectTime == 0);
        if (!connectFailed)
            break;
    }
    return code;
}

void traceFailure(const std::string& url, const char* error)
{
    std::fprintf(stderr, "URL=%s\n", url.c_str());
    std::fprintf(stderr, "Exception:%.255s\n", error);
}

struct TextSink {
    std::string bytes;
    bool full = false;
};

std::size_t collectText(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<TextSink*>(user);
    const std::size_t length = size * count;
    // The text is capped at kHttpTextLimit bytes. Returning fewer bytes than given makes libcurl
    // stop with CURLE_WRITE_ERROR, which HttpGetText accepts when full is set. A chunk that
    // exactly fills the cap is taken whole; the next chunk finds take 0 and ends the transfer.
    const std::size_t take = std::min(length, kHttpTextLimit - sink->bytes.size());
    sink->bytes.append(data, take);
    if (sink->bytes.size() == kHttpTextLimit && take < length) {
        sink->full = true;
        return 0;  // enough: end the transfer
    }
    return length;
}

// Shared by the write and progress callbacks of one download; it lives on HttpDownloadFile's stack
// for the whole transfer.
struct DownloadState {
    DownloadControl* control = nullptr;
    CURL* curl = nullptr;
    const HttpOptions* options = nullptr;
    std::string body;
    std::uint64_t announced = 0;
    bool started = false;
    bool stalled = false;
    Clock::time_point lastArrival = Clock::now();
    // The byte count last seen by the progress callback; a change of it resets lastArrival.
    curl_off_t lastNow = 0;
    bool refused = false;
    DownloadResult refusal;  // why the body was refused before it was stored
};

// The first bytes of the body: the status and the announced length decide whether it is wanted.
bool acceptBody(DownloadState& state)
{
    long status = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(state.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    state.refusal.httpStatus = status;
    // Set before any check, so every early return leaves the body refused with refusal filled in.
    state.refused = true;
    if (status != 200) {
        state.refusal.status = DownloadStatus::HttpError;
        state.refusal.detail = "HTTP status " + std::to_string(status);
        return false;
    }
    // A 200 answer with Content-Length 0 also counts as NoLength.
    if (length <= 0) {
        state.refusal.status = DownloadStatus::NoLength;
        state.refusal.detail = "no content length";
        return false;
    }
    if (static_cast<std::uint64_t>(length) > state.options->maxDownloadBytes) {
        state.refusal.status = DownloadStatus::TooLarge;
        state.refusal.detail = "announced " + std::to_string(length) + " bytes";
        return false;
    }
    state.refused = false;
    state.announced = static_cast<std::uint64_t>(length);
    // Reserving the announced length avoids regrowing the buffer while the body arrives.
    state.body.reserve(state.announced);
    return true;
}

std::size_t collectDownload(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* state = static_cast<DownloadState*>(user);
    // Status and length are known only once body bytes arrive, so the check runs on the first
    // call; returning 0 ends the transfer with CURLE_WRITE_ERROR, which HttpDownloadFile reports
    // as the refusal.
    if (!state->started) {
        state->started = true;
        if (!acceptBody(*state))
            return 0;
    }
    const std::size_t length = size * count;
    // More than announced cannot be part of the file.
    if (state->body.size() + length > state->announced)
        return 0;
    state->body.append(data, length);
    // Holds here while the user decides whether to cancel; the time paused is no stall.
    if (!state->control->waitWhilePaused())
        return 0;
    // Reset after the pause so the time spent paused does not count towards a stall.
    state->lastArrival = Clock::now();
    state->control->report(state->body.size(), state->announced);
    return length;
}

int watchDownload(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* state = static_cast<DownloadState*>(user);
    // The shared abort flag becomes a cancel of the control, so HttpDownloadFile reports
    // Cancelled.
    if (aborted(*state->options))
        state->control->cancel();
    if (state->control->cancelled())
        return 1;
    const auto time = Clock::now();
    // now is the byte count received so far. lastArrival starts when the state is made, so a
    // server that sends nothing at all, not even its answer, also stalls after stallTimeout.
    if (now != state->lastNow) {
        state->lastNow = now;
        state->lastArrival = time;
    } else if (time - state->lastArrival > state->options->stallTimeout) {
        state->stalled = true;
        return 1;
    }
    return 0;
}

}  // namespace

std::string HttpGetText(const std::string& url, const HttpOptions& options)
{
    Easy curl = newEasy(url, options);
    if (!curl)
        return {};
    TextSink sink;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectText);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // Unlike a download, the text request is bounded in its whole duration.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options.textTimeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    watchForAbort(curl.get(), options);
    const CURLcode code = performWithRetries(curl.get(), options);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // A write error caused by collectText's own cap is a successful, shortened fetch.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.full)) {
        traceFailure(url, error[0] ? error : curl_easy_strerror(code));
        return {};
    }
    // Any status but 200, or an empty body, gives an empty string, as a failure does.
    if (status != 200 || sink.bytes.empty())
        return {};
    return decodeCodePage(sink.bytes, ansiCodePage().c_str());
}

bool HttpServerReachable(const std::string& url, const HttpOptions& options)
{
    Easy curl = newEasy(url, options);
    if (!curl)
        return false;
    // CONNECT_ONLY makes libcurl only set up the connection without sending a request, so
    // reachable means a connection could be made.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    watchForAbort(curl.get(), options);
    return performWithRetries(curl.get(), options) == CURLE_OK;
}

void DownloadControl::pause()
{
    std::lock_guard lock(mutex_);
    // No notify is needed: waiters wait only while paused, so setting the flag wakes nobody.
    paused_ = true;
}

void DownloadControl::resume()
{
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    // Waiters are woken after the lock is released, so they need not block on it again at once.
    changed_.notify_all();
}

void DownloadControl::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

bool DownloadControl::cancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool DownloadControl::waitWhilePaused()
{
    std::unique_lock lock(mutex_);
    // Returns at once when not paused; false when the download was cancelled before or during the
    // pause.
    changed_.wait(lock, [this] { return !paused_ || cancelled_; });
    return !cancelled_;
}

void DownloadControl::report(std::uint64_t received, std::uint64_t total)
{
    // Progress is passed on only when the whole percentage changes: 512 of 2048 bytes gives 25,
    // and later bytes stay silent until 26. A total of 0 gives 0.
    const int percent = total == 0 ? 0 : static_cast<int>(received * 100 / total);
    if (percent == lastPercent_ || !progress_)
        return;
    lastPercent_ = percent;
    progress_(percent, received, total);
}

const char* downloadStatusName(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::Completed: return "completed";
    case DownloadStatus::Cancelled: return "cancelled";
    case DownloadStatus::NotConnected: return "not connected";
    case DownloadStatus::HttpError: return "HTTP error";
    case DownloadStatus::NoLength: return "no length";
    case DownloadStatus::TooLarge: return "too large";
    case DownloadStatus::Truncated: return "truncated";
    case DownloadStatus::Stalled: return "stalled";
    case DownloadStatus::WriteFailed: return "write failed";
    }
    // Reached only for a value outside the listed statuses.
    return "unknown";
}

DownloadResult HttpDownloadFile(const std::string& url, const std::filesystem::path& target, DownloadControl& control,
                                const HttpOptions& options)
{
    DownloadResult result;
    Easy curl = newEasy(url, options);
    if (!curl) {
        result.detail = "no HTTP client";
        return result;
    }
    DownloadState state;
    state.control = &control;
    state.curl = curl.get();
    state.options = &options;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    // HTTP/1.0: the server must announce the length or close, never send in chunks.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectDownload);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watchDownload);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = performWithRetries(h, options);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    result.bytes = state.body.size();

    // A cancel, a stall and a refusal all end the transfer through a callback, so each is checked
    // before the curl code, which would otherwise read as a truncation or a connection failure.
    if (aborted(options))
        control.cancel();
    if (control.cancelled()) {
        result.status = DownloadStatus::Cancelled;
        return result;
    }
    if (state.stalled) {
        result.status = DownloadStatus::Stalled;
        result.detail = "nothing received for " + std::to_string(options.stallTimeout.count()) + " ms";
        return result;
    }
    if (state.refused)
        return state.refusal;
    // A write error here is a body growing past its announced length; a partial file is a
    // connection closed early.
    if (code == CURLE_WRITE_ERROR || code == CURLE_PARTIAL_FILE) {
        result.status = DownloadStatus::Truncated;
        result.detail = error[0] ? error : curl_easy_strerror(code);
        return result;
    }
    // Any other failure, a time-out while connecting after every retry included, counts as not
    // connected.
    if (code != CURLE_OK) {
        result.status = DownloadStatus::NotConnected;
        result.detail = error[0] ? error : curl_easy_strerror(code);
        return result;
    }
    // An answer without body never reached the first write.
    if (!state.started) {
        state.started = true;
        // With status 200, an empty answer has Content-Length 0 at most and is refused as
        // NoLength.
        if (!acceptBody(state))
            return state.refusal;
    }
    // Fewer bytes than announced without a curl error is still a truncated file.
    if (state.body.size() != state.announced) {
        result.status = DownloadStatus::Truncated;
        result.detail = std::to_string(state.body.size()) + " of " + std::to_string(state.announced) + " bytes";
        return result;
    }
    PendingFile::Step step = PendingFile::Step::None;
    int errorNumber = 0;
    // Downloads land in the program home: they are the program's own files.
    if (!replaceOwnFile(target, state.body, &step, &errorNumber)) {
        result.status = DownloadStatus::WriteFailed;
        // errorNumber from replaceOwnFile names the cause.
        result.detail = target.string() + ": " + std::strerror(errorNumber);
        return result;
    }
    result.status = DownloadStatus::Completed;
    return result;
}

}  // namespace mirvale
