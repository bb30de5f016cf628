#include "services/pos_service.h"

#include "core/platform/preferences_store.h"
#include "core/values/record_error.h"

QCoro::Task<std::optional<FactureResponse>> PosService::loadLastTicket()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kLastTicketKey));
    if (!text)
        co_return std::nullopt;
    const Json record = parseJsonChecked(toStd(*text));
    if (!record.is_object())
        throw RecordError("LAST_TICKET_NOT_A_MAP");
    co_return FactureResponse::fromJson(record);
}
