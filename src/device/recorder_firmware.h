#pragma once
// Whether the USB recorder should be offered the firmware image of the update server. The
// server's version is the program's own version.txt; it is compared with the recorder's
// version number by number. Once an image of a server version went into a recorder
// completely, that version is remembered and not offered again, so a recorder whose own
// version text stays lower than the program's is not reflashed on every connection.

#include <filesystem>
#include <string>
#include <string_view>

namespace mirvale {

// In the program home: the server version whose image was last transferred completely.
inline constexpr const char* kSentFirmwareFile = "Tessaro.sent";

enum class FirmwareDecision {
    UpToDate,     // the server's version is not newer (or the server did not answer)
    AlreadySent,  // newer, but this image was transferred already
    Offer,        // ask the user
};

FirmwareDecision decideFirmwareUpdate(std::string_view serverVersion, std::string_view recorderVersion,
                                      std::string_view sentVersion);

// The remembered version (empty when none) and remembering one.
std::string readSentFirmwareVersion(const std::filesystem::path& home);
bool rememberSentFirmwareVersion(const std::filesystem::path& home, std::string_view serverVersion);

}  // namespace mirvale
