#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

#include <memory>

namespace mirvale {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kRequestTimeoutMs = 5000;

}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName))
{
    // Only this user may connect, wherever the socket ends up.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

QString SingleInstance::defaultServerName(const QString& homeDir)
{
    const QString canonical = QFileInfo(homeDir).canonicalFilePath();
    // A short hash keeps the socket's path within the limit of a local socket address.
    const QString home = QString::fromLatin1(
        QCryptographicHash::hash((canonical.isEmpty() ? QDir::cleanPath(QDir(homeDir).absolutePath()) : canonical).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("mirvale-%1.instance").arg(home));
    return QStringLiteral("mirvale-%1-%2.instance").arg(::getuid()).arg(home);
}

SingleInstance::Role SingleInstance::start(const QString& recordPath)
{
    // Ask first: listening with user-only access replaces whatever socket is in the way.
    if (handOver(recordPath))
        return Role::Secondary;
    // Nobody answers: no program runs, or its socket was left behind by one that crashed.
    QLocalServer::removeServer(serverName_);
    server_.listen(serverName_);
    return Role::Primary;
}

bool SingleInstance::handOver(const QString& recordPath)
{
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    const QString absolute = recordPath.isEmpty() ? QString() : QFileInfo(recordPath).absoluteFilePath();
    socket.write(absolute.toUtf8());
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectTimeoutMs);
    return sent;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        auto request = std::make_shared<QByteArray>();
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(kRequestTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, request] {
            request->append(socket->readAll());
            if (request->size() > kMaxRequestBytes)
                socket->abort();
        });
        // The request is complete when the other side hangs up.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, request, timeout] {
            if (socket->isOpen())
                request->append(socket->readAll());
            const bool timedOut = !timeout->isActive();
            const QByteArray bytes = *request;
            socket->deleteLater();
            if (timedOut || bytes.size() > kMaxRequestBytes)
                return;
            // A path is text without NUL characters; anything else still brings the window up.
            const QString path = QString::fromUtf8(bytes);
            emit activated(bytes.contains('\0') || !QDir::isAbsolutePath(path) ? QString() : path);
        });
    }
}

}  // namespace mirvale
