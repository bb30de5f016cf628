#pragma once

#include "core/network/api_response.h"
#include "core/sync_engine/sync_send_result.h"
#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// The sync engine's only door to the server. Refuses to send without a server
// session, completes the body with the device id (and the tenant id for the
// pull) and posts it through ApiWrapper. Pushed records lose their local
// integer id keys at every depth. Never changes the body it is given.
class SyncTransport {
public:
    static const QString kChunkPath;
    static const QString kPullPath;

    SyncTransport() = delete;

    static QCoro::Task<SyncSendResult> sendChunk(Json body);
    // None when the session is not linked or the wrapper answered none.
    static QCoro::Task<std::optional<ApiResponse>> pull(Json body);

    static QCoro::Task<QString> _resolveDeviceId();
    // A copy without the local id keys, at every depth (exact, case-sensitive keys).
    static Json _stripLocalIds(const Json& map);

private:
    static Json _withDeviceId(Json body, const QString& deviceId);
    static Json _stripItems(const Json& body);
};
