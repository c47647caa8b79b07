/*
 * Converts between the personal-record dialog's values and the user's vCard, checks a record
 * before saving, and keeps the last saved user type for the run. readPersonalRecord and buildVCard
 * map the same WORK address fields in opposite directions, and firstProblem decides whether a
 * record may be stored. PersonalRecordExchange posts each fetch or store to the network thread,
 * where the manager source supplies the session's vCard manager. Its handleVCard turns an answer
 * into a record and passes it to the UI thread, guarded by the mutex that stop() takes to clear
 * the receiver.
 */
#include "chat/personal_record.h"

#include "chat/contact.h"
#include "chat/xmpp_connection.h"
#include "ui_thread/ui_thread.h"

#include <gloox/client.h>
#include <gloox/vcard.h>
#include <gloox/vcardmanager.h>

#include <atomic>
#include <cstdio>
#include <regex>

namespace mirvale {

namespace {

// Atomic, so savedUserType and setSavedUserType need no lock.
std::atomic<int> g_savedUserType{0};

// Longer texts are no address; the pattern is not run on them.
constexpr std::size_t kMaxEmailLength = 254;

std::string trimmed(std::string_view text)
{
    // Only space, tab, CR and LF are stripped; an all-blank text gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::string twoDigits(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Characters [from, from + count) of `text` as a number in 1..last, else 0.
int numberAt(std::string_view text, std::size_t from, std::size_t count, int last)
{
    // Text that is too short gives 0: in "1980-5-7" the day at characters 8 and 9 lies past the
    // end.
    if (text.size() < from + count)
        return 0;
    int value = 0;
    for (const char c : text.substr(from, count)) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    // 0 also means "no value", which is why the accepted range starts at 1.
    return value >= 1 && value <= last ? value : 0;
}

}  // namespace

std::vector<std::string> birthYears(int currentYear)
{
    std::vector<std::string> years;
    // From currentYear - 90 through currentYear inclusive, which makes 91 entries.
    for (int year = currentYear - 90; year <= currentYear; ++year)
        years.push_back(std::to_string(year));
    return years;
}

std::vector<std::string> twoDigitNumbers(int last)
{
    std::vector<std::string> numbers;
    for (int n = 1; n <= last; ++n)
        numbers.push_back(twoDigits(n));
    return numbers;
}

int userTypeBoxPosition(std::string_view region)
{
    const int type = userTypeFromRegion(region);
    // Service (2) is a role, but the box has no entry for it, so it gives -1.
    return type == kDoctor || type == kPatient ? type : -1;
}

PersonalRecord readPersonalRecord(const gloox::VCard& vcard, int currentYear)
{
    PersonalRecord record;
    for (const gloox::VCard::Address& address : vcard.addresses()) {
        // When there are several HOME addresses, the last one wins.
        if (address.home)
            record.address = address.street;
        if (!address.work)
            continue;
        // Sex is coded in STREET: "0", or any text strtol reads as 0, means male; anything else
        // means female.
        record.male = std::strtol(address.street.c_str(), nullptr, 10) == 0;
        const std::string_view date = address.locality;
        // The year is kept only when its four characters are digits, its value lies in
        // 1..currentYear, and it is no more than 90 years back, that is, when it is one the year
        // box offers.
        const std::string year = date.size() >= 4 ? std::string(date.substr(0, 4)) : std::string();
        const int yearNumber = numberAt(year, 0, 4, currentYear);
        record.year = yearNumber >= currentYear - 90 ? year : std::string();
        // The month comes from characters 5 and 6 and the day from 8 and 9: "1980-05-07" gives 5
        // and 7, shown as "05" and "07".
        const int month = numberAt(date, 5, 2, 12);
        const int day = numberAt(date, 8, 2, 31);
        record.month = month ? twoDigits(month) : std::string();
        record.day = day ? twoDigits(day) : std::string();
        record.userType = userTypeBoxPosition(address.region);
        // CTRY carries the licence or insurance number.
        record.workNumber = address.ctry;
    }
    record.name = vcard.name().given;
    // When several e-mail addresses or telephones are present, the last one wins.
    for (const gloox::VCard::Email& email : vcard.emailAddresses())
        record.email = email.userid;
    for (const gloox::VCard::Telephone& telephone : vcard.telephone())
        record.telephone = telephone.number;
    return record;
}

std::unique_ptr<gloox::VCard> buildVCard(const PersonalRecord& record)
{
    auto vcard = std::make_unique<gloox::VCard>();
    // Only GIVEN is set; the family name stays empty.
    vcard->setName("", trimmed(record.name));
    vcard->addAddress("", "", trimmed(record.address), "", "", "", "", gloox::VCard::AddrTypeHome);
    // The arguments run street, locality, region and country, which carry sex, date, user type and
    // work number, the same fields readPersonalRecord reads. The date parts are not trimmed, and
    // empty parts give "--".
    vcard->addAddress("", "", record.male ? "0" : "1", record.year + "-" + record.month + "-" + record.day,
                      std::to_string(record.userType), "", trimmed(record.workNumber), gloox::VCard::AddrTypeWork);
    vcard->addTelephone(trimmed(record.telephone), gloox::VCard::AddrTypeHome | gloox::VCard::AddrTypeCell);
    vcard->addEmail(trimmed(record.email), gloox::VCard::AddrTypeHome);
    return vcard;
}

bool isEmailAddress(std::string_view text)
{
    // The length cap comes first, so the pattern never runs on long input.
    if (text.size() > kMaxEmailLength)
        return false;
    static const std::regex pattern(R"((\w+)(\.|_)?(\w*)@(\w+)(\.(\w+))+)", std::regex::ECMAScript);
    return std::regex_match(text.begin(), text.end(), pattern);
}

std::string firstProblem(const PersonalRecord& record)
{
    // The checks run in a fixed order, and only the key of the first one that fails is returned.
    if (record.year.empty() || record.month.empty() || record.day.empty())
        return "bornEmpty";
    if (trimmed(record.name).empty())
        return "nameEmpty";
    if (record.userType != kDoctor && record.userType != kPatient)
        return "usertypeEmpty";
    if (trimmed(record.workNumber).empty())
        return "workNumEmpty";
    if (trimmed(record.address).empty())
        return "addressEmpty";
    if (trimmed(record.telephone).empty())
        return "telEmpty";
    const std::string email = trimmed(record.email);
    if (email.empty())
        return "emailEmpty";
    if (!isEmailAddress(email))
        return "emailFormat";
    return {};
}

int savedUserType()
{
    return g_savedUserType;
}

void setSavedUserType(int userType)
{
    g_savedUserType = userType;
}

std::shared_ptr<PersonalRecordExchange> PersonalRecordExchange::create(XMPPConnection& connection, ManagerSource manager,
                                                                       QObject* context, Receiver receiver,
                                                                       int currentYear)
{
    // The constructor is private, so every exchange is owned by a shared_ptr, which
    // shared_from_this in the posted tasks needs.
    return std::shared_ptr<PersonalRecordExchange>(
        new PersonalRecordExchange(connection, std::move(manager), context, std::move(receiver), currentYear));
}

PersonalRecordExchange::PersonalRecordExchange(XMPPConnection& connection, ManagerSource manager, QObject* context,
                                               Receiver receiver, int currentYear)
    : connection_(connection), manager_(std::move(manager)), currentYear_(currentYear), context_(context), receiver_(std::move(receiver))
{
}

PersonalRecordExchange::~PersonalRecordExchange() = default;

void PersonalRecordExchange::fetch(const std::string& bareJid)
{
    // The task holds a shared_ptr, so the object outlives the queued work even if the dialog has
    // let it go.
    connection_.post([self = shared_from_this(), bareJid](gloox::Client&) {
        // The manager source gives null once the session has detached; the request is then dropped
        // and no answer comes.
        if (gloox::VCardManager* manager = self->manager_())
            manager->fetchVCard(gloox::JID(bareJid), self.get());
    });
}

void PersonalRecordExchange::store(const PersonalRecord& record)
{
    connection_.post([self = shared_from_this(), record](gloox::Client&) {
        if (gloox::VCardManager* manager = self->manager_())
            manager->storeVCard(buildVCard(record).release(), self.get());  // the manager takes it over
    });
}

void PersonalRecordExchange::stop()
{
    {
        // The receiver is cleared under the mutex, so handleVCard either sees both cleared or
        // sends its answer before this runs.
        std::lock_guard lock(mutex_);
        context_.clear();
        receiver_ = nullptr;
    }
    connection_.post([self = shared_from_this()](gloox::Client&) {
        // Cancelling on the network thread stops answers that are still outstanding for this
        // handler.
        if (gloox::VCardManager* manager = self->manager_())
            manager->cancelVCardOperations(self.get());
    });
}

void PersonalRecordExchange::handleVCard(const gloox::JID&, const gloox::VCard* vcard)
{
    // A null vCard delivers nothing to the receiver.
    if (!vcard)
        return;
    // Parsing is done before the lock is taken, so the lock is held only for the check and the
    // post.
    PersonalRecord record = readPersonalRecord(*vcard, currentYear_);
    std::lock_guard lock(mutex_);
    // The QPointer becomes null when the context object is destroyed, so no task is posted for a
    // dialog that is gone.
    if (!context_ || !receiver_)
        return;
    // The receiver is read again when the task runs, because stop() may have run between the post
    // and the run.
    runOnUiThread(context_.data(), [self = shared_from_this(), record = std::move(record)] {
        Receiver receiver;
        {
            std::lock_guard lock(self->mutex_);
            receiver = self->receiver_;
        }
        if (receiver)
            receiver(record);
    });
}

}  // namespace mirvale
