/*
 * Builds update-server URLs from the settings, reads the published version texts, downloads
 * product files and runs the start-up check. Every request goes through updateFolderUrl, which
 * yields an empty string for an unusable host or port; folderVersion and DownloadFile then give up
 * before any HTTP call. runUpdateCheck probes the program folder's version.txt first and only then
 * compares versions. UpdateCheckThread runs that check with its abort flag placed in the check's
 * HTTP options.
 */
#include "device/update_client.h"

#include "device/version_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#ifndef MIRVALE_VERSION_TEXT
// Without a version from the build, this text parses as four zeros, so isNewerVersion treats any
// non-zero server version as newer.
#define MIRVALE_VERSION_TEXT "0.0.0.0"
#endif

namespace mirvale {

namespace {

// The host goes into a URL: it must not be able to add a path, credentials or another port.
bool isPlainHost(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    // A bracketed address needs at least two characters between the brackets, and only hex digits,
    // colons and dots may appear there.
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']')
            return false;
        for (const char c : host.substr(1, host.size() - 2))
            if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
                return false;
        return true;
    }
    // A name or IPv4 address may hold only letters, digits, '-' and '.', so '/', '@' and ':'
    // cannot occur; a leading '-' or '.' is refused as well.
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    return host.front() != '-' && host.front() != '.';
}

}  // namespace

std::string updateFolderUrl(const UpdateSettings& settings, std::string_view folder)
{
    // A port of 0 or above 65535 also gives an empty URL, which configured() and the callers take
    // as no server.
    if (!isPlainHost(settings.host) || settings.port < 1 || settings.port > 65535)
        return {};
    return std::string(settings.https ? "https://" : "http://") + settings.host + ":" + std::to_string(settings.port) + "/Download/ProductUpdate/" +
           std::string(folder) + "/";
}

std::string GetProgramVersion()
{
    return MIRVALE_VERSION_TEXT;
}

UpdateClient::UpdateClient(UpdateSettings settings, std::string programVersion)
    : settings_(std::move(settings)), localVersion_(std::move(programVersion))
{
}

std::string UpdateClient::folderVersion(const char* folder) const
{
    const std::string url = updateFolderUrl(settings_, folder);
    // version.txt ends with a line end, which questions showing the version must not carry.
    return url.empty() ? std::string()
                       : std::string(trimmedVersionText(HttpGetText(url + kVersionFileName, settings_.http)));
}

std::string UpdateClient::GetProgramFolderVersion() const
{
    return folderVersion(kProgramFolder);
}

std::string UpdateClient::GetCardFolderVersion() const
{
    return folderVersion(kCardRecorderFolder);
}

bool UpdateClient::CheckProgramUpdate()
{
    // Stored so that remoteVersion() reports what the server said even when that version is not
    // newer.
    remoteVersion_ = GetProgramFolderVersion();
    return isNewerVersion(localVersion_, remoteVersion_);
}

DownloadResult UpdateClient::DownloadFile(const char* folder, const char* fileName, DownloadControl& control,
                                          std::uint64_t maxBytes)
{
    // Set before the URL check, so localFilePath names the intended file even when the download
    // fails or is never tried.
    localFilePath_ = settings_.downloadDir / fileName;
    const std::string url = updateFolderUrl(settings_, folder);
    if (url.empty()) {
        DownloadResult result;
        result.detail = "no update server configured";
        return result;
    }
    HttpOptions http = settings_.http;
    // Takes the smaller of the settings' limit and the caller's. The default UINT64_MAX leaves the
    // settings' limit as it is, while card firmware caps it at 64 << 20 = 67,108,864 bytes.
    http.maxDownloadBytes = std::min(http.maxDownloadBytes, maxBytes);
    const DownloadResult result = HttpDownloadFile(url + fileName, localFilePath_, control, http);
    // Failures are logged with URL, status and detail; a cancellation is the user's own choice and
    // is not logged.
    if (!result.completed() && result.status != DownloadStatus::Cancelled)
        std::fprintf(stderr, "download %s%s: %s %s\n", url.c_str(), fileName, downloadStatusName(result.status),
                     result.detail.c_str());
    return result;
}

DownloadResult UpdateClient::DownloadInstaller(DownloadControl& control)
{
    return DownloadFile(kProgramFolder, kInstallerFileName, control);
}

DownloadResult UpdateClient::DownloadUsbFirmware(DownloadControl& control)
{
    return DownloadFile(kUsbRecorderFolder, kUsbFirmwareFileName, control);
}

DownloadResult UpdateClient::DownloadCardFirmware(DownloadControl& control)
{
    // An image the card cannot take is refused before it is stored.
    return DownloadFile(kCardRecorderFolder, kCardFirmwareFileName, control, kMaxCardFirmwareBytes);
}

UpdateCheckOutcome runUpdateCheck(const UpdateSettings& settings, std::string programVersion)
{
    UpdateCheckOutcome outcome;
    UpdateClient client(settings, std::move(programVersion));
    // Filled in before the configuration check, so even a NotConfigured outcome carries the
    // version for the caption.
    outcome.localVersion = client.localVersion();
    if (!client.configured())
        return outcome;
    // Reachability is tested on the program folder's version.txt; CheckProgramUpdate then fetches
    // the same file again to read its text.
    if (!HttpServerReachable(updateFolderUrl(settings, kProgramFolder) + kVersionFileName, settings.http)) {
        outcome.status = UpdateCheckOutcome::Status::Unreachable;
        return outcome;
    }
    const bool newer = client.CheckProgramUpdate();
    outcome.remoteVersion = client.remoteVersion();
    outcome.status = newer ? UpdateCheckOutcome::Status::NewerVersion : UpdateCheckOutcome::Status::UpToDate;
    return outcome;
}

UpdateCheckThread::UpdateCheckThread(UpdateSettings settings, Done done, std::string programVersion)
    : thread_([this, settings = std::move(settings), done = std::move(done), version = std::move(programVersion)]() mutable {
          // The check's own copy of the settings points its HTTP options at abort_, so abort() can
          // reach the check's HTTP calls.
          settings.http.abort = &abort_;
          const UpdateCheckOutcome outcome = runUpdateCheck(settings, version);
          // Even a check that has finished is not reported once abort() was called before this
          // test.
          if (done && !abort_)  // an aborted check has no outcome to tell
              done(outcome);
      })
{
}

UpdateCheckThread::~UpdateCheckThread()
{
    // The thread is always joined, so destruction waits for the check to end.
    if (thread_.joinable())
        thread_.join();
}

}  // namespace mirvale
