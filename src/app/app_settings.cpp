#include "app/app_settings.h"

namespace mirvale {

AppSettings::AppSettings(const std::filesystem::path& iniFile)
    : settings_(QString::fromStdString(iniFile.string()), QSettings::IniFormat)
{
}

QString AppSettings::ansiCodePage() const
{
    return stringValue(QStringLiteral("text/ansiCodePage"), QStringLiteral("CP936"));
}

std::vector<std::filesystem::path> AppSettings::cardRoots() const
{
    std::vector<std::filesystem::path> roots;
    for (const QString& root : stringValue(QStringLiteral("card/extraRoots"), QString()).split(u';', Qt::SkipEmptyParts))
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
    return ok && port > 0 && port < 65536 ? port : 8080;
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

std::uint64_t AppSettings::transferMaxReceiveBytes() const
{
    constexpr std::uint64_t kDefault = std::uint64_t(1) << 30;
    bool ok = false;
    const qulonglong bytes =
        stringValue(QStringLiteral("transfer/maxReceiveBytes"), QString::number(kDefault)).toULongLong(&ok);
    return ok && bytes > 0 ? bytes : kDefault;
}

QString AppSettings::stringValue(const QString& key, const QString& defaultValue) const
{
    if (!settings_.contains(key)) {
        settings_.setValue(key, defaultValue);
        settings_.sync();
        return defaultValue;
    }
    return settings_.value(key).toString();
}

}  // namespace mirvale
