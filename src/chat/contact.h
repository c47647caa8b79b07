#pragma once
// One contact of the roster and the rules that derive its name, role and picture.

#include <string>
#include <string_view>
#include <vector>

namespace mirvale {

// Roles carried in a contact's vCard.
enum UserType : int { kDoctor = 0, kPatient = 1, kService = 2, kUndetermined = 3 };

// Names with a fixed role: the service account added to every empty roster, and the two
// verification accounts whose arrival the user is told about.
inline constexpr std::string_view kServiceAccount = "quorvan";
inline constexpr std::string_view kVerifyPatientAccount = "quorvanpatient";
inline constexpr std::string_view kVerifyDoctorAccount = "quorvandoctor";
inline constexpr std::string_view kRosterGroup = "friend";
inline constexpr std::string_view kResource = "gloox";

// A message held back for a contact that is not on screen, and the unit of a transcript bubble.
struct CMsg {
    std::string content;
    std::string sender;
    std::string time;
};

struct CContact {
    std::string jid;  // bare at first; bare + "/" + resource once presence arrives
    bool online = false;
    std::vector<CMsg> heldBack;
    int heldBackRecordings = 0;  // recordings received while the contact was not on screen
    int userType = kUndetermined;
    std::string displayName;

    std::string userName() const;
    // The display name when the vCard gave one, else the user name.
    std::string shownName() const;
};

// The text before the first "@" when there is one after the first character, else the text.
std::string userNameOf(std::string_view jid);

// The contact picture: doctor 0/1, service 2/3, patient 4/5 (online/offline); -1 while the
// role is undetermined.
int iconIndex(int userType, bool online);

// A REGION value read as the C library's strtol reads it; a role only when it is 0..2.
// Returns -1 for anything that is no role.
int userTypeFromRegion(std::string_view region);

// The role a vCard gives: the last WORK address whose REGION names a role, else -1.
struct VCardAddress {
    bool work = false;
    std::string region;
};
int userTypeFromAddresses(const std::vector<VCardAddress>& addresses);

// What follows a contact's name in its row while messages or recordings wait: a line for each
// count above zero, built from the dictionary's three pieces; empty when nothing waits.
std::string unreadLabel(std::string_view have, std::string_view news, std::string_view waves, int messages,
                        int recordings);

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string nowText();

// The full JID of a user on the account server.
std::string userJid(std::string_view user, std::string_view server);

}  // namespace mirvale
