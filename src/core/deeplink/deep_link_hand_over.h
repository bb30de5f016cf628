#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The desktop has no native channel for links opened while the program runs:
// the platform starts the program again with the link on its command line.
// That second start hands the link to the running program over a local
// socket, and exits when it was taken; a start without a link asks the
// running program to come forward instead. The socket lives only in a folder
// that this user owns and nobody else can enter, and each side checks that
// the other runs as the same user: a socket another user made first never
// receives a link (which may carry a reset token and an e-mail).
class DeepLinkHandOver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeepLinkHandOver)

public:
    static constexpr std::chrono::milliseconds kClientTimeout{2000};
    // Whether the process at the other end of a connected local socket may be talked to.
    using PeerCheck = std::function<bool(qintptr socketDescriptor)>;

    // `serverName` defaults to this user's own socket (see defaultServerName).
    explicit DeepLinkHandOver(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~DeepLinkHandOver() override;

    // A socket in the user's runtime folder when there is one, else in a
    // private folder made under the temporary folder; empty when neither can
    // be had (no hand-over then).
    static QString defaultServerName();
    // "<base>/tiravend-<uid>", made owner-only when missing; empty when it
    // exists but is not a folder private to this user (another user may have
    // made it first).
    static QString privateFolderIn(const QString& base);
    // An absolute path in a folder that this user owns and only this user can enter.
    static bool isPrivateSocketPath(const QString& serverName);
    // The peer runs under this process's user id.
    static bool isSameUser(qintptr socketDescriptor);
    // The first argument after the program's name in one of the app schemes.
    static std::optional<QString> linkFromArguments(const QStringList& arguments);

    // Second start: gives `link` (or, when empty, a request to come forward)
    // to the running program; true once it confirmed receipt (the caller then
    // exits). False without writing anything when the socket is not private
    // or its owner fails `peerCheck`. Blocking, within kClientTimeout per
    // step: meant for the start, before any window exists.
    static bool sendToRunningInstance(const QString& link, const QString& serverName = defaultServerName(),
                                      const PeerCheck& peerCheck = &DeepLinkHandOver::isSameUser);

    // First start: accepts the links of later starts. False when the socket
    // cannot be made or its folder is not private.
    bool listen();
    QString serverName() const { return m_serverName; }
    void setPeerCheckForTesting(PeerCheck check) { m_peerCheck = std::move(check); }

signals:
    void linkReceived(const QString& link);
    // A later start without a link: the running window should come forward.
    void raiseRequested();

private:
    void acceptConnections();
    void readLink(QLocalSocket* socket);

    QString m_serverName;
    PeerCheck m_peerCheck = &DeepLinkHandOver::isSameUser;
    QPointer<QLocalServer> m_server;
};
