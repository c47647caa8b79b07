#pragma once
// The signed-in user's personal record. It lives on the server as the user's vCard, where the
// WORK address carries four coded values (sex, date of birth, user type, licence or insurance
// number) in fields whose usual meaning differs; other clients read the display name from
// GIVEN and the role from REGION.

#include <gloox/vcardhandler.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gloox {
class VCard;
class VCardManager;
}  // namespace gloox

namespace mirvale {

class XMPPConnection;

struct PersonalRecord {
    std::string name;
    std::string address;
    bool male = false;
    // The date of birth as the three boxes show it: "1980", "05", "07"; empty for no selection.
    std::string year;
    std::string month;
    std::string day;
    int userType = -1;  // box position: 0 doctor, 1 patient; anything else selects nothing
    std::string workNumber;  // licence (doctor) or insurance (patient) number
    std::string telephone;
    std::string email;
};

// The years the year box offers: the current year down to 90 years before it, ascending.
std::vector<std::string> birthYears(int currentYear);
// "01".."12" and "01".."31".
std::vector<std::string> twoDigitNumbers(int last);

// The record a vCard holds. The date parts are taken by position from "YYYY-MM-DD"; a month or
// day outside its box, like a year outside the year box, comes back empty (nothing selected).
PersonalRecord readPersonalRecord(const gloox::VCard& vcard, int currentYear);
// A new vCard holding the record (texts trimmed); fields it does not name stay empty.
std::unique_ptr<gloox::VCard> buildVCard(const PersonalRecord& record);

// The user-type position a REGION value selects, read as strtol reads it ("abc" is 0);
// -1 when it names no entry of the box.
int userTypeBoxPosition(std::string_view region);

// A whole e-mail text matching the address pattern (ASCII word characters only).
bool isEmailAddress(std::string_view text);

// The dictionary key of the first check the record fails, in the dialog's order; empty when
// it may be saved.
std::string firstProblem(const PersonalRecord& record);

// The user type of the last successful save in this run; 0 until then.
int savedUserType();
void setSavedUserType(int userType);

// Fetches and stores the own vCard through the session's vCard manager. Answers reach `receiver` on its
// thread, and only while both it and this object live: a dialog that closed hears nothing.
class PersonalRecordExchange : public gloox::VCardHandler,
                               public std::enable_shared_from_this<PersonalRecordExchange> {
public:
    using Receiver = std::function<void(const PersonalRecord&)>;
    // The session's vCard manager (one per client, asked on the network thread).
    using ManagerSource = std::function<gloox::VCardManager*()>;
    static std::shared_ptr<PersonalRecordExchange> create(XMPPConnection& connection, ManagerSource manager,
                                                          QObject* context, Receiver receiver, int currentYear);
    ~PersonalRecordExchange() override;

    void fetch(const std::string& bareJid);
    void store(const PersonalRecord& record);
    // No answer is delivered after this; the vCard manager goes on the network thread.
    void stop();

    void handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) override;
    void handleVCardResult(VCardContext, const gloox::JID&, gloox::StanzaError) override {}

private:
    PersonalRecordExchange(XMPPConnection& connection, ManagerSource manager, QObject* context, Receiver receiver,
                           int currentYear);

    XMPPConnection& connection_;
    ManagerSource manager_;
    int currentYear_;
    std::mutex mutex_;
    QPointer<QObject> context_;
    Receiver receiver_;
};

}  // namespace mirvale
