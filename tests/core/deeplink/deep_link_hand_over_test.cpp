#include "core/deeplink/deep_link_hand_over.h"

#include "core/deeplink/single_instance_start.h"
#include "core/platform/data_folder_lock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kResetLink = "tiravend://reset-password?token=secret-token&email=a%40b.c";

// A later start runs without an event loop of its own: a thread plays it
// while this one serves the running side.
template <typename Result>
Result fromSecondStart(const std::function<Result()>& start)
{
    Result result{};
    std::atomic_bool finished = false;
    std::thread secondStart([&] {
        result = start();
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    secondStart.join();
    QCoreApplication::processEvents();
    return result;
}

// Whoever listened first on a name: records every byte a client sends.
struct Impostor {
    explicit Impostor(const QString& name)
    {
        QLocalServer::removeServer(name);
        listening = server.listen(name);
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QLocalSocket::readyRead, [this, socket] { received += socket->readAll(); });
            }
        });
    }
    QLocalServer server;
    bool listening = false;
    int connections = 0;
    QByteArray received;
};

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A socket that another user could have made first never receives the link:
// its folder must be this user's and closed to others, and the process
// behind it must run as this user (another uid is played by the check).
TEST(DeepLinkHandOver, SocketAnotherUserCouldOwnIsRefused)
{
    QTemporaryDir root;
    struct Case {
        const char* name;
        std::function<QString()> prepare; // the socket name
        DeepLinkHandOver::PeerCheck check;
    };
    const auto folderWithMode = [&root](const char* sub, mode_t mode) {
        const QString folder = root.filePath(sub);
        QDir().mkpath(folder);
        setMode(folder, mode);
        return folder + "/tiravend-links";
    };
    std::vector<Case> cases = {
        {"folder others can enter", [&] { return folderWithMode("open", 0755); }, &DeepLinkHandOver::isSameUser},
        {"folder everyone can write", [&] { return folderWithMode("shared", 0777); }, &DeepLinkHandOver::isSameUser},
        {"name in the shared temporary folder", [] { return QStringLiteral("tiravend-links-%1").arg(::getuid()); },
         &DeepLinkHandOver::isSameUser},
        {"server run by another user", [&] { return folderWithMode("private", 0700); },
         [](qintptr) { return false; }},
    };
    if (::geteuid() == 0) {
        cases.push_back({"folder of another user", [&] {
                             const QString socket = folderWithMode("nobody", 0700);
                             EXPECT_EQ(::chown(QFile::encodeName(root.filePath("nobody")).constData(), 65534, 65534), 0);
                             return socket;
                         },
                         &DeepLinkHandOver::isSameUser});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.prepare();
        Impostor impostor(name);
        ASSERT_TRUE(impostor.listening);
        const bool delivered =
            fromSecondStart<bool>([&] { return DeepLinkHandOver::sendToRunningInstance(kResetLink, name, c.check); });
        EXPECT_FALSE(delivered);
        EXPECT_TRUE(impostor.received.isEmpty()) << impostor.received.constData();
        if (c.check) {
            DeepLinkHandOver running(name);
            EXPECT_EQ(running.listen(), DeepLinkHandOver::isPrivateSocketPath(name));
        }
    }
}

// The running side also refuses a client of another user: nothing is read.
TEST(DeepLinkHandOver, RunningSideRefusesAnotherUsersClient)
{
    QTemporaryDir folder;
    DeepLinkHandOver running(folder.filePath("tiravend-links"));
    running.setPeerCheckForTesting([](qintptr) { return false; });
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &DeepLinkHandOver::linkReceived);
    const QString name = running.serverName();
    EXPECT_FALSE(fromSecondStart<bool>([&] { return DeepLinkHandOver::sendToRunningInstance(kResetLink, name); }));
    EXPECT_EQ(links.count(), 0);
}

// Without a runtime folder the socket goes in a folder made for this user
// alone; one planted there first (open, or a link) is never used.
TEST(DeepLinkHandOver, PrivateFolderIsMadeOrRefused)
{
    QTemporaryDir base;
    const QString expected = base.filePath(QStringLiteral("tiravend-%1").arg(::geteuid()));
    EXPECT_EQ(DeepLinkHandOver::privateFolderIn(base.path()), expected);
    EXPECT_EQ(QFile::permissions(expected) & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), 0);

    QTemporaryDir planted;
    QDir().mkpath(planted.filePath(QStringLiteral("tiravend-%1").arg(::geteuid())));
    setMode(planted.filePath(QStringLiteral("tiravend-%1").arg(::geteuid())), 0777);
    EXPECT_EQ(DeepLinkHandOver::privateFolderIn(planted.path()), QString());

    QTemporaryDir linked;
    ASSERT_TRUE(QFile::link(expected, linked.filePath(QStringLiteral("tiravend-%1").arg(::geteuid()))));
    EXPECT_EQ(DeepLinkHandOver::privateFolderIn(linked.path()), QString());

    const QString name = DeepLinkHandOver::defaultServerName();
    EXPECT_TRUE(DeepLinkHandOver::isPrivateSocketPath(name)) << name.toStdString();
}

// One copy per data folder: a later start hands over its link, or brings the
// running copy forward, and ends; when nobody answers it still ends, and it
// runs only once the first copy let go of the folder.
TEST(SingleInstanceStart, LaterStartNeverRunsBesideTheFirst)
{
    QTemporaryDir data;
    QTemporaryDir sockets;
    const QString name = sockets.filePath("tiravend-links");
    auto first = std::make_unique<DataFolderLock>(data.path());
    ASSERT_TRUE(first->tryLock());
    DataFolderLock second(data.path());
    EXPECT_FALSE(second.tryLock());

    using Outcome = SingleInstanceStart::Outcome;
    auto running = std::make_unique<DeepLinkHandOver>(name);
    ASSERT_TRUE(running->listen());
    QSignalSpy links(running.get(), &DeepLinkHandOver::linkReceived);
    QSignalSpy raised(running.get(), &DeepLinkHandOver::raiseRequested);
    const auto claim = [&](std::optional<QString> link) {
        return fromSecondStart<Outcome>([&] { return SingleInstanceStart::claim(second, link, name); });
    };

    EXPECT_EQ(claim(kResetLink), Outcome::handedOver);
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links.at(0).at(0).toString(), kResetLink);
    EXPECT_EQ(claim(std::nullopt), Outcome::handedOver);
    EXPECT_EQ(raised.count(), 1);

    running.reset(); // the running copy hangs or closed its socket
    EXPECT_EQ(claim(kResetLink), Outcome::alreadyOpen);
    EXPECT_FALSE(second.isLocked());

    first.reset();
    EXPECT_EQ(claim(kResetLink), Outcome::run);
    EXPECT_TRUE(second.isLocked());
}

} // namespace
