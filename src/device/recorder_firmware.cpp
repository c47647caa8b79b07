/*
 * Decides whether to offer the server's firmware image, and stores in the program home the server
 * version whose image was last sent completely. Versions are trimmed before they are compared or
 * stored, so surrounding spaces never make two texts differ.
 */
#include "device/recorder_firmware.h"

#include "device/version_text.h"
#include "record/posix_file.h"
#include "record/replace_file.h"

#include <array>

namespace mirvale {

FirmwareDecision decideFirmwareUpdate(std::string_view serverVersion, std::string_view recorderVersion,
                                      std::string_view sentVersion)
{
    // Checked first: a server version that is not newer gives UpToDate whatever was sent before.
    if (!isNewerVersion(recorderVersion, serverVersion))
        return FirmwareDecision::UpToDate;
    const std::string_view server = trimmedVersionText(serverVersion);
    // An empty remembered version never matches, so the image is offered.
    if (!sentVersion.empty() && trimmedVersionText(sentVersion) == server)
        return FirmwareDecision::AlreadySent;
    return FirmwareDecision::Offer;
}

std::string readSentFirmwareVersion(const std::filesystem::path& home)
{
    const PosixFile file = PosixFile::open(home / kSentFirmwareFile, PosixFile::Mode::ReadOwn);
    // At most 64 bytes are read; a missing file yields an empty string.
    std::array<std::uint8_t, 64> bytes{};
    const std::size_t n = file.isOpen() ? file.readAt(0, bytes) : 0;
    return std::string(trimmedVersionText(std::string_view(reinterpret_cast<const char*>(bytes.data()), n)));
}

bool rememberSentFirmwareVersion(const std::filesystem::path& home, std::string_view serverVersion)
{
    return replaceOwnFile(home / kSentFirmwareFile, trimmedVersionText(serverVersion));
}

}  // namespace mirvale
