/*
 * Derives a contact's user name, shown name, picture index and vCard role, builds the label for
 * waiting messages and recordings, and forms the current local time text and a full JID. All are
 * free functions with no shared state, except the two CContact helpers, which read only the
 * contact's own fields.
 */
#include "chat/contact.h"

#include <cstdlib>
#include <ctime>

namespace mirvale {

std::string userNameOf(std::string_view jid)
{
    // An "@" at position 0 does not count, so "@host" stays whole while "ann@host" gives "ann".
    const std::size_t at = jid.find('@');
    return std::string(at != std::string_view::npos && at >= 1 ? jid.substr(0, at) : jid);
}

std::string CContact::userName() const
{
    return userNameOf(jid);
}

std::string CContact::shownName() const
{
    return displayName.empty() ? userName() : displayName;
}

int iconIndex(int userType, bool online)
{
    // Indexed by role: doctor 0 gives 0, patient 1 gives 4, service 2 gives 2; offline adds 1, so
    // an offline patient gets 5.
    static constexpr int kBase[] = {0, 4, 2};
    // kUndetermined (3) and any negative value end here, before the table is indexed.
    if (userType < kDoctor || userType > kService)
        return -1;
    return kBase[userType] + (online ? 0 : 1);
}

int userTypeFromRegion(std::string_view region)
{
    // strtol reads a prefix: blanks, a sign, digits; no digits give 0.
    const std::string text(region);
    // For example " 2x" gives 2, "7" is out of range and gives -1, and "abc" gives 0, which is the
    // doctor role.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= kDoctor && value <= kService ? static_cast<int>(value) : -1;
}

int userTypeFromAddresses(const std::vector<VCardAddress>& addresses)
{
    int type = -1;
    for (const VCardAddress& address : addresses) {
        if (!address.work)
            continue;
        // A later WORK address with a role overrides an earlier one; one whose REGION names no
        // role leaves the role already found.
        if (const int t = userTypeFromRegion(address.region); t >= 0)
            type = t;
    }
    return type;
}

std::string unreadLabel(std::string_view have, std::string_view news, std::string_view waves, int messages,
                        int recordings)
{
    // One line for each count there is, so that a narrow row shows every count whole.
    std::string label;
    if (messages > 0)
        label += "\n" + std::string(have) + "(" + std::to_string(messages) + ")" + std::string(news);
    if (recordings > 0)
        label += "\n" + std::string(have) + "(" + std::to_string(recordings) + ")" + std::string(waves);
    return label;
}

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local struct rather than shared storage; 32 bytes hold the 19 characters
    // of the text.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string userJid(std::string_view user, std::string_view server)
{
    return std::string(user) + "@" + std::string(server) + "/" + std::string(kResource);
}

}  // namespace mirvale
