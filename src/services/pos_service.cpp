#include "services/pos_service.h"

#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/utils/product_id_utils.h"
#include "core/values/record_error.h"

QCoro::Task<std::optional<FactureResponse>> PosService::loadLastTicket()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kLastTicketKey));
    if (!text)
        co_return std::nullopt;
    const Json record = parseJsonChecked(toStd(*text));
    if (!record.is_object())
        throw RecordError("LAST_TICKET_NOT_A_MAP");
    FactureResponse ticket = FactureResponse::fromJson(record);
    // The record is written once at the sale; whether the server holds the
    // sale now is read from the sale's row.
    if (ticket.id <= 0 && record.contains("local_id") && record["local_id"].is_string()) {
        std::optional<Json> row;
        try {
            row = co_await LocalDatabase::instance().queryFirst(
                QStringLiteral("SELECT server_id FROM local_entities WHERE id = ? AND resource = 'sales' "
                               "AND sync_status = 'synced'"),
                sqlArgs(record["local_id"].get<std::string>()));
        } catch (const std::exception& e) { // shown as not synchronised, which it may still be
            logSwallowedFailure("LAST_TICKET_SYNC_STATE_FAILED", e.what());
        }
        if (row && row->contains("server_id")) {
            if (const std::optional<std::int64_t> serverId = safeIntNullable((*row)["server_id"]); serverId && *serverId > 0)
                ticket.id = *serverId;
        }
    }
    co_return ticket;
}
