#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The desktop has no native channel for links opened while the program runs:
// the platform starts the program again with the link on its command line.
// That second start hands the link to the running program over a local
// socket that only the same user can reach, and exits when it was taken.
class DeepLinkHandOver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeepLinkHandOver)

public:
    static constexpr std::chrono::milliseconds kClientTimeout{2000};

    // `serverName` defaults to this user's own name (see defaultServerName).
    explicit DeepLinkHandOver(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~DeepLinkHandOver() override;

    // A per-user socket in the user's runtime folder when there is one.
    static QString defaultServerName();
    // The first argument after the program's name in one of the app schemes.
    static std::optional<QString> linkFromArguments(const QStringList& arguments);

    // Second start: gives `link` to the running program; true once it confirmed
    // receipt (the caller then exits). Blocking, within kClientTimeout per step:
    // meant for the start, before any window exists.
    static bool sendToRunningInstance(const QString& link, const QString& serverName = defaultServerName());

    // First start: accepts the links of later starts. False when the socket cannot be made.
    bool listen();
    QString serverName() const { return m_serverName; }

signals:
    void linkReceived(const QString& link);

private:
    void acceptConnections();
    void readLink(QLocalSocket* socket);

    QString m_serverName;
    QPointer<QLocalServer> m_server;
};
