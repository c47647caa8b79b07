/*
 * Reads the site's INI settings through QSettings, but only after a stat check finds a regular
 * file within the size limit; otherwise every getter answers with its default. Each getter goes
 * through stringValue, then trims, range-checks or parses the text, and falls back to its default
 * on anything unusable.
 */
#include "app/app_settings.h"

#include <QRegularExpression>

#include "app/program_home.h"
#include "record/codepage.h"
#include "record/posix_file.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <limits>

namespace mirvale {

namespace {

bool isReadableSettingsFile(const std::filesystem::path& file)
{
    // stat follows symbolic links, so a link to a regular file passes; a path that does not exist
    // or cannot be examined returns false without any report.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    // Only an existing path that is not a regular file is reported; an oversized regular file is
    // refused silently.
    if (!S_ISREG(st.st_mode))
        reportNotRegularFile(file);
    return S_ISREG(st.st_mode) && st.st_size <= kMaxSettingsBytes;
}

}  // namespace

AppSettings::AppSettings(const std::filesystem::path& iniFile)
{
    // When the check fails settings_ stays null, and stringValue then returns the default for
    // every key.
    if (isReadableSettingsFile(iniFile))
        settings_ = std::make_unique<QSettings>(QString::fromStdString(iniFile.string()), QSettings::IniFormat);
}

AppSettings::~AppSettings() = default;

QString AppSettings::ansiCodePage() const
{
    return stringValue(QStringLiteral("text/ansiCodePage"), QStringLiteral("CP936"));
}

std::vector<std::filesystem::path> AppSettings::cardRoots() const
{
    std::vector<std::filesystem::path> roots;
    // An INI line ends at ';' unless the value is quoted, and commas make it a list: either
    // separates the folders.
    const QString text = stringValue(QStringLiteral("card/extraRoots"), QString());
    // Example: "/mnt/a, ;/mnt/b" gives /mnt/a and /mnt/b, because SkipEmptyParts drops empty
    // pieces and the trimmed check drops the blank piece between the comma and the semicolon.
    for (const QString& root : text.split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts))
        if (!root.trimmed().isEmpty())
            roots.emplace_back(root.trimmed().toStdString());
    return roots;
}

QString AppSettings::updateHost() const
{
    return stringValue(QStringLiteral("update/host"), QString()).trimmed();
}

int AppSettings::updatePort() const
{
    bool ok = false;
    const int port = stringValue(QStringLiteral("update/port"), QStringLiteral("8080")).toInt(&ok);
    // Non-numeric text, 0, negatives and anything above 65535 all give 8080; e.g. "70000" fails
    // the range and "80x" fails the parse.
    return ok && port > 0 && port < 65536 ? port : 8080;
}

bool AppSettings::updateHttps() const
{
    const QString value = stringValue(QStringLiteral("update/https"), QStringLiteral("false")).trimmed().toLower();
    // Only these four words, after trimming and lower-casing, turn it on; any other text, such as
    // "enabled", leaves it off.
    return value == u"true" || value == u"1" || value == u"yes" || value == u"on";
}

QString AppSettings::xmppServer() const
{
    return stringValue(QStringLiteral("xmpp/server"), QString()).trimmed();
}

int AppSettings::xmppPort() const
{
    bool ok = false;
    const int port = stringValue(QStringLiteral("xmpp/port"), QStringLiteral("5222")).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : 5222;
}

QString AppSettings::xmppCaFile() const
{
    return stringValue(QStringLiteral("xmpp/caFile"), QString()).trimmed();
}

QString AppSettings::recorderSocket() const
{
    return stringValue(QStringLiteral("recorder/socket"), QString()).trimmed();
}

int AppSettings::accountPort() const
{
    return portValue(QStringLiteral("account/port"), 9090);
}

QString AppSettings::mailLogin() const
{
    return stringValue(QStringLiteral("mail/login"), QString()).trimmed();
}

QString AppSettings::mailPassword() const
{
    return stringValue(QStringLiteral("mail/password"), QString());
}

QString AppSettings::mailSender() const
{
    return stringValue(QStringLiteral("mail/sender"), QString()).trimmed();
}

QString AppSettings::mailRecipient() const
{
    return stringValue(QStringLiteral("mail/recipient"), QString()).trimmed();
}

QString AppSettings::mailYahooHost() const
{
    return stringValue(QStringLiteral("mail/yahooHost"), QStringLiteral("smtp.mail.yahoo.com")).trimmed();
}

int AppSettings::mailPort() const
{
    return portValue(QStringLiteral("mail/port"), 25);
}

bool AppSettings::mailRequireTls() const
{
    // On unless a site turns it off in so many words: the login must not cross the line in the
    // clear by a typing error.
    const QString value = stringValue(QStringLiteral("mail/requireTls"), QStringLiteral("true")).trimmed().toLower();
    // The reverse of updateHttps: only the four off words turn it off, so an unrecognised value
    // such as "ture" keeps TLS required.
    return !(value == QLatin1String("false") || value == QLatin1String("0") || value == QLatin1String("no") ||
             value == QLatin1String("off"));
}

int AppSettings::portValue(const QString& key, int defaultPort) const
{
    bool ok = false;
    // The default is passed as its decimal text so that a missing key parses back to the same
    // number.
    const int port = stringValue(key, QString::number(defaultPort)).toInt(&ok);
    return ok && port > 0 && port < 65536 ? port : defaultPort;
}

std::uint64_t AppSettings::positiveValue(const QString& key, std::uint64_t defaultValue) const
{
    bool ok = false;
    const qulonglong value = stringValue(key, QString::number(defaultValue)).toULongLong(&ok);
    return ok && value > 0 ? value : defaultValue;
}

std::uint64_t AppSettings::transferMaxReceiveBytes() const
{
    return positiveValue(QStringLiteral("transfer/maxReceiveBytes"), std::uint64_t(1) << 30);
}

int AppSettings::transferStallSeconds() const
{
    constexpr std::uint64_t kDefault = 60;
    const std::uint64_t seconds = positiveValue(QStringLiteral("transfer/stallSeconds"), kDefault);
    // A valid value above INT_MAX, e.g. 3000000000, would not fit the int result, so it falls back
    // to 60 rather than being truncated.
    return static_cast<int>(seconds <= std::numeric_limits<int>::max() ? seconds : kDefault);
}

std::uint64_t AppSettings::chatMaxMessageBytes() const
{
    return positiveValue(QStringLiteral("chat/maxMessageBytes"), 32 * 1024);
}

QString AppSettings::stringValue(const QString& key, const QString& defaultValue) const
{
    // Reading never writes: a missing key simply has its default.
    if (!settings_ || !settings_->contains(key))
        return defaultValue;
    const QVariant value = settings_->value(key);
    // An unquoted value with commas comes back as a list of its pieces.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

void applyTextCodePage(const ProgramHome& home)
{
    // A temporary AppSettings reads the file in the program home; a missing or unusable file
    // yields the default name CP936.
    const std::string codePage = AppSettings(home.file(kSettingsFileName)).ansiCodePage().toStdString();
    // The name is accepted only if decoding the one-byte text "A" under it gives back "A"; any
    // other result is taken as an unknown code page.
    if (decodeCodePage("A", codePage.c_str()) == "A") {
        setAnsiCodePage(codePage);
        return;
    }
    // setAnsiCodePage is not called on this path, so the code page set before stays in effect.
    std::cerr << "mirvale: unknown text code page \"" << codePage << "\" in " << kSettingsFileName
              << "; using CP936\n";
}

ProgramHome openProgramHome(const char* shareDir)
{
    ProgramHome home(std::getenv, executableDirectory(), shareDir);
    home.ensureExists();
    applyTextCodePage(home);
    return home;
}

}  // namespace mirvale
