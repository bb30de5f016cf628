#include "core/deeplink/deep_link_hand_over.h"

#include "core/deeplink/reset_password_link_parser.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray kReceipt = "ok\n";
const QStringList kLinkSchemes{QStringLiteral("tiravend:"), QStringLiteral("valdrino-tiravend:")};

// The socket file's rights already keep other users out; the peer's id is checked as well.
bool isSameUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == getuid();
}

} // namespace

DeepLinkHandOver::DeepLinkHandOver(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

DeepLinkHandOver::~DeepLinkHandOver() = default;

QString DeepLinkHandOver::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("tiravend-links"));
    return QStringLiteral("tiravend-links-%1").arg(getuid());
}

std::optional<QString> DeepLinkHandOver::linkFromArguments(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        for (const QString& scheme : kLinkSchemes) {
            if (argument.startsWith(scheme, Qt::CaseInsensitive))
                return argument;
        }
    }
    return std::nullopt;
}

bool DeepLinkHandOver::sendToRunningInstance(const QString& link, const QString& serverName)
{
    const QByteArray line = link.toUtf8() + '\n';
    if (line.size() > ResetPasswordLinkParser::kMaxLinkLength + 1)
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(kClientTimeout.count())))
        return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(int(kClientTimeout.count())))
        return false;
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(int(kClientTimeout.count())))
        answer += socket.read(kReceipt.size() - answer.size());
    return answer == kReceipt;
}

bool DeepLinkHandOver::listen()
{
    if (m_server)
        return m_server->isListening();
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only reached when no running program answered: a socket left by a crash is stale.
    if (!server->listen(m_serverName)) {
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            return false;
        }
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &DeepLinkHandOver::acceptConnections);
    return true;
}

void DeepLinkHandOver::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(*socket)) {
            socket->abort();
            continue;
        }
        // A client that says nothing does not keep its connection.
        QTimer::singleShot(kClientTimeout, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLink(socket); });
        if (socket->bytesAvailable() > 0)
            readLink(socket);
    }
}

void DeepLinkHandOver::readLink(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > ResetPasswordLinkParser::kMaxLinkLength)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(ResetPasswordLinkParser::kMaxLinkLength + 2);
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    socket->write(kReceipt);
    socket->flush();
    socket->disconnectFromServer();
    emit linkReceived(QString::fromUtf8(line.chopped(1)));
}
