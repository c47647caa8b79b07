/*
 * Reads, writes and deletes a user's password in the desktop keychain through QtKeychain jobs,
 * each keyed by the user name under the service name given at construction. Every method starts an
 * asynchronous job that deletes itself once finished, and the job reports its outcome through the
 * caller's callback. An empty callback is allowed and is then simply not called.
 */
#include "chat/secret_store.h"

#include <qt6keychain/keychain.h>

namespace mirvale {

SecretStore::SecretStore(QString service) : service_(std::move(service)) {}

void SecretStore::readPassword(const QString& user, std::function<void(std::optional<QString>)> done) const
{
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(true);
    // There is no insecure fallback: where no keychain backend answers, the job fails instead of
    // storing the password unprotected.
    job->setInsecureFallback(false);
    job->setKey(user);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
        // Any job error, a missing entry included, gives nullopt rather than an empty string.
        if (done)
            done(read->error() == QKeychain::NoError ? std::optional<QString>(read->textData()) : std::nullopt);
    });
    job->start();
}

void SecretStore::writePassword(const QString& user, const QString& password, std::function<void(bool)> done) const
{
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(user);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
        if (done)
            done(finished->error() == QKeychain::NoError);
    });
    job->start();
}

void SecretStore::deletePassword(const QString& user, std::function<void(bool)> done) const
{
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(true);
    job->setKey(user);
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
        if (done)
            done(finished->error() == QKeychain::NoError);
    });
    job->start();
}

}  // namespace mirvale
