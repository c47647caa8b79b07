#pragma once
// One running program per user and program home. The first start listens on a local socket; a
// later start with the same home hands it the recording it was asked to open (-f) and ends, and
// the running program is told through activated() so that it can open the recording and come to
// the front. A start with another home is a program of its own.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace mirvale {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process runs the program (also when the socket could not be set up)
        Secondary,  // another process runs it and has been handed the request; end this one
    };

    // The longest request a primary accepts; anything longer is dropped.
    static constexpr qint64 kMaxRequestBytes = 64 * 1024;

    // `serverName`: a socket name or a full path; one per user and home (see defaultServerName).
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);

    // The socket of the program whose home is `homeDir`: named after a hash of the home's
    // canonical path (so a link to a home names the same program), in the user's runtime
    // folder, else a name that also carries the user id.
    static QString defaultServerName(const QString& homeDir);

    // Becomes the primary, or hands `recordPath` (made absolute against this process's
    // working folder, since the primary's differs) to the running primary.
    Role start(const QString& recordPath);

signals:
    // A later start asked for the program; `recordPath` is absolute, or empty when it named no
    // recording.
    void activated(const QString& recordPath);

private:
    bool handOver(const QString& recordPath);
    void acceptConnections();

    QString serverName_;
    QLocalServer server_;
};

}  // namespace mirvale
