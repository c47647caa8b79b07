#pragma once
// The remembered login password, kept in the desktop's secret store (the Secret Service through
// QtKeychain), never in a file of the program. Where no store answers, nothing is remembered.
// The answers arrive on the calling thread's event loop.

#include <QString>

#include <functional>
#include <optional>

namespace mirvale {

class SecretStore {
public:
    explicit SecretStore(QString service = QStringLiteral("mirvale-telemedicine"));

    // The stored password of `user`, or nullopt when there is none or no store answers.
    void readPassword(const QString& user, std::function<void(std::optional<QString>)> done) const;
    // Stores (or replaces) the password of `user`; `done` says whether the store took it.
    void writePassword(const QString& user, const QString& password, std::function<void(bool)> done = {}) const;
    void deletePassword(const QString& user, std::function<void(bool)> done = {}) const;

private:
    QString service_;
};

}  // namespace mirvale
