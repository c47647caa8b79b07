#pragma once
// The update server client: the program's and the recorders' newest versions and files, and
// the start-up check. The server publishes, below /Download/ProductUpdate/ on its host, one
// folder per product with a version.txt and the product's newest file.

#include "device/http_client.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace mirvale {

inline constexpr const char* kProgramFolder = "Mirvale";     // program: version.txt, installer
inline constexpr const char* kUsbRecorderFolder = "Tessaro";  // USB recorder firmware image
inline constexpr const char* kCardRecorderFolder = "Pellora"; // card recorder: version.txt, image
inline constexpr const char* kVersionFileName = "version.txt";
inline constexpr const char* kInstallerFileName = "Quorvan_Mirvale_Setup.msi";
inline constexpr const char* kUsbFirmwareFileName = "Tessaro.hex";
inline constexpr const char* kCardFirmwareFileName = "Pellora.m1c";
// The largest card firmware image taken; a larger one is refused before it is stored.
inline constexpr std::uint64_t kMaxCardFirmwareBytes = 64ull << 20;

// Filled by the caller from the site's settings.
struct UpdateSettings {
    std::string host;                    // host name or address of the update server; empty: none
    int port = 8080;
    bool https = false;                  // HTTPS with the certificate verified, else plain HTTP
    std::filesystem::path downloadDir;   // where downloaded files go (the program home)
    HttpOptions http;
};

// "http://host:port/Download/ProductUpdate/<folder>/" ("https://" when the settings say so), or empty when the host is empty or not
// a plain host name, IPv4 address or bracketed IPv6 address, or the port is out of range.
std::string updateFolderUrl(const UpdateSettings& settings, std::string_view folder);

// The version of this program, four numbers joined by dots.
std::string GetProgramVersion();

// One per check or download.
class UpdateClient {
public:
    explicit UpdateClient(UpdateSettings settings, std::string programVersion = GetProgramVersion());

    bool configured() const { return !updateFolderUrl(settings_, kProgramFolder).empty(); }

    // Whether the server offers a newer program; both versions are kept.
    bool CheckProgramUpdate();
    const std::string& localVersion() const { return localVersion_; }
    const std::string& remoteVersion() const { return remoteVersion_; }

    // The version texts the server publishes, without white space around them (empty when
    // they cannot be read).
    std::string GetProgramFolderVersion() const;
    std::string GetCardFolderVersion() const;

    // Each downloads its product's file into the download folder under its own name; the file
    // is replaced only by a complete download.
    DownloadResult DownloadInstaller(DownloadControl& control);
    DownloadResult DownloadUsbFirmware(DownloadControl& control);
    DownloadResult DownloadCardFirmware(DownloadControl& control);
    // The file of the last download.
    const std::filesystem::path& localFilePath() const { return localFilePath_; }

private:
    std::string folderVersion(const char* folder) const;
    DownloadResult DownloadFile(const char* folder, const char* fileName, DownloadControl& control,
                                std::uint64_t maxBytes = UINT64_MAX);

    UpdateSettings settings_;
    std::filesystem::path localFilePath_;
    std::string remoteVersion_;
    std::string localVersion_;
};

struct UpdateCheckOutcome {
    enum class Status { NotConfigured, Unreachable, UpToDate, NewerVersion };
    Status status = Status::NotConfigured;
    std::string localVersion;
    std::string remoteVersion;
    bool reachable() const { return status == Status::UpToDate || status == Status::NewerVersion; }
};

// The start-up check: is the server reachable, and does it offer a newer program?
UpdateCheckOutcome runUpdateCheck(const UpdateSettings& settings, std::string programVersion = GetProgramVersion());

// Runs the start-up check on its own thread; `done` is called on that thread with the outcome
// and must hand it to the user-interface thread itself. The destructor waits for the check;
// abort() first makes that wait about a second at most.
class UpdateCheckThread {
public:
    using Done = std::function<void(const UpdateCheckOutcome&)>;
    UpdateCheckThread(UpdateSettings settings, Done done, std::string programVersion = GetProgramVersion());
    ~UpdateCheckThread();
    UpdateCheckThread(const UpdateCheckThread&) = delete;
    UpdateCheckThread& operator=(const UpdateCheckThread&) = delete;
    // Ends the check as soon as it can; `done` is then not called.
    void abort() { abort_ = true; }

private:
    std::atomic<bool> abort_{false};
    std::thread thread_;
};

}  // namespace mirvale
