/*
 * Installs a handler that parses the form body of a channel authorisation request and answers with
 * a scripted reply, a 422 or a signature from FakeRealtimeServer.
 */
#include "support/broadcast_auth_route.h"

#include "support/fake_realtime_server.h"

#include <QUrlQuery>

namespace testsupport {

void scriptBroadcastAuth(FakeBackOffice& office, std::map<std::string, FakeBackOffice::Reply> perChannel)
{
    // Runs on the server's thread: it only reads its own copy of the replies.
    office.scriptHandler("POST", "/broadcasting/auth", [perChannel = std::move(perChannel)](const FakeBackOffice::Request& request) {
        const QUrlQuery form(QString::fromStdString(request.body));
        const std::string socketId = form.queryItemValue("socket_id", QUrl::FullyDecoded).toStdString();
        const std::string channel = form.queryItemValue("channel_name", QUrl::FullyDecoded).toStdString();
        // The scripted reply is looked up before the fields are checked, so a listed channel gets
        // it even when socket_id is missing. Unlisted channels need both fields.
        const auto scripted = perChannel.find(channel);
        if (scripted != perChannel.end())
            return scripted->second;
        if (socketId.empty() || channel.empty())
            return FakeBackOffice::Reply::json(422, Json{{"message", "socket_id and channel_name are required"}});
        return FakeBackOffice::Reply::json(200, Json{{"auth", FakeRealtimeServer::sign(socketId, channel)}});
    });
}

} // namespace testsupport
