/*
 * Passes a link from a second start of the program to the running one as a single
 * newline-terminated line over a local socket. The sender checks the folder and the peer, writes
 * the line and waits for the receipt. The listener checks the same two things on its side, reads
 * one line, answers, and then emits a signal. After listen succeeds, the receiving side is driven
 * by socket signals and so needs a running event loop.
 */
#include "core/deeplink/deep_link_hand_over.h"

#include "core/deeplink/reset_password_link_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kReceipt = "ok\n";
const QStringList kLinkSchemes{QStringLiteral("tiravend:"), QStringLiteral("valdrino-tiravend:")};

// Not a link to follow, owned by this user, closed to group and others.
bool isPrivateFolder(const QString& path)
{
    // lstat reports on a symbolic link itself, so a link fails the S_ISDIR test even when its
    // target is a private folder.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

bool DeepLinkHandOver::isSameUser(qintptr socketDescriptor)
{
    // The kernel supplies these credentials for the connected socket, so the answer does not
    // depend on anything the peer sends.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

QString DeepLinkHandOver::privateFolderIn(const QString& base)
{
    const QString folder = QDir(base).filePath(QStringLiteral("tiravend-%1").arg(::geteuid()));
    // mkdir never follows a planted link, and leaves a folder someone else made as it is.
    ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
    // The result of mkdir is not needed: whether the folder is new, was there before or could not
    // be made, this check decides.
    return isPrivateFolder(folder) ? folder : QString();
}

bool DeepLinkHandOver::isPrivateSocketPath(const QString& serverName)
{
    return !serverName.isEmpty() && QDir::isAbsolutePath(serverName)
        && isPrivateFolder(QFileInfo(serverName).absolutePath());
}

DeepLinkHandOver::DeepLinkHandOver(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName))
{
}

DeepLinkHandOver::~DeepLinkHandOver() = default;

QString DeepLinkHandOver::defaultServerName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QDir(runtime).filePath(QStringLiteral("tiravend-links"));
    // Never a name in the shared temporary folder itself: another user could take it first.
    const QString folder = privateFolderIn(QDir::tempPath());
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("tiravend-links"));
}

std::optional<QString> DeepLinkHandOver::linkFromArguments(const QStringList& arguments)
{
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        for (const QString& scheme : kLinkSchemes) {
            if (argument.startsWith(scheme, Qt::CaseInsensitive))
                return argument;
        }
    }
    return std::nullopt;
}

bool DeepLinkHandOver::sendToRunningInstance(const QString& link, const QString& serverName, const PeerCheck& peerCheck)
{
    const QByteArray line = link.toUtf8() + '\n';
    // The extra 1 is for the newline: a link of exactly kMaxLinkLength bytes in UTF-8 still
    // passes. Both tests come before any connection is made.
    if (line.size() > ResetPasswordLinkParser::kMaxLinkLength + 1 || !isPrivateSocketPath(serverName))
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(kClientTimeout.count())))
        return false;
    // Must come before the write, since the line may carry a reset token.
    if (!peerCheck(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    socket.write(line);
    if (!socket.waitForBytesWritten(int(kClientTimeout.count())))
        return false;
    QByteArray answer;
    // The receipt may arrive in pieces: after "o" the next read asks for at most 2 more bytes.
    // Each wait gets the full timeout again, and a closed connection or a timeout ends the loop
    // with an incomplete answer, which counts as not delivered.
    while (!answer.contains('\n') && socket.waitForReadyRead(int(kClientTimeout.count())))
        answer += socket.read(kReceipt.size() - answer.size());
    return answer == kReceipt;
}

bool DeepLinkHandOver::listen()
{
    if (m_server)
        return m_server->isListening();
    if (!isPrivateSocketPath(m_serverName))
        return false;
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the holder of the data folder's lock listens: a socket left here is a crash's.
    if (!server->listen(m_serverName)) {
        // A leftover socket file makes the first listen fail, so it is removed and listening is
        // tried once more.
        QLocalServer::removeServer(m_serverName);
        if (!server->listen(m_serverName)) {
            delete server;
            return false;
        }
    }
    // Stored only after success, so a failed call leaves the member null and a later call can try
    // again.
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &DeepLinkHandOver::acceptConnections);
    return true;
}

void DeepLinkHandOver::acceptConnections()
{
    // Takes every waiting connection, as several may have queued up before this slot runs.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!m_peerCheck(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // A client that says nothing does not keep its connection.
        QTimer::singleShot(kClientTimeout, socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readLink(socket); });
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it.
        if (socket->bytesAvailable() > 0)
            readLink(socket);
    }
}

void DeepLinkHandOver::readLink(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        // An incomplete line is left in the buffer for the next readyRead, unless it has already
        // outgrown the longest link.
        if (socket->bytesAvailable() > ResetPasswordLinkParser::kMaxLinkLength)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(ResetPasswordLinkParser::kMaxLinkLength + 2);
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    // The receipt goes out before the signals are emitted, so the waiting sender is not held up by
    // whatever their receivers do.
    socket->write(kReceipt);
    socket->flush();
    socket->disconnectFromServer();
    // A bare newline is what the sender writes for an empty link.
    if (line == "\n")
        emit raiseRequested();
    else
        emit linkReceived(QString::fromUtf8(line.chopped(1)));
}
