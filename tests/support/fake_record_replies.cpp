/*
 * Builds the paths and JSON answers for stock, expense, product and client records. The paths with
 * an id all go through `recordPath`, and each reply wraps the caller's JSON or message in an
 * envelope with a boolean `status`.
 */
#include "support/fake_record_replies.h"

namespace fakereplies {

using Reply = FakeBackOffice::Reply;

std::string depenseValidatePath(qint64 id)
{
    return recordPath(kDepensesPath, id) + "/validate";
}

std::string depenseCancelPath(qint64 id)
{
    return recordPath(kDepensesPath, id) + "/cancel";
}

std::string recordPath(const char* familyPath, qint64 id)
{
    // The slash is added here, so `familyPath` must not end with one: `kClientsPath` and 12 give
    // ".../clients/12".
    return std::string(familyPath) + "/" + std::to_string(id);
}

Reply stockRecorded(const Json& movement)
{
    return Reply::json(200, Json{{"status", true}, {"data", movement}});
}

Reply recordList(const Json& elements, bool status)
{
    // `status` changes only the flag in the body; the HTTP status remains 200.
    return Reply::json(200, Json{{"status", status}, {"data", elements}});
}

Reply nestedRecordList(const Json& elements)
{
    return Reply::json(200, Json{{"status", true}, {"data", Json{{"data", elements}}}});
}

Reply recordSaved(const Json& record, int status)
{
    return Reply::json(status, Json{{"status", true}, {"data", record}});
}

Reply refused(int status, const std::string& message)
{
    return Reply::json(status, Json{{"status", false}, {"message", message}});
}

Reply depenseAction(const std::string& operation, qint64 ackServerId, const Json& expense)
{
    // `ackServerId` is sent as given, even if it differs from the id in `expense`.
    return Reply::json(200, Json{{"status", true},
                                 {"ack", Json{{"operation", operation},
                                              {"status", "applied"},
                                              {"server_id", ackServerId},
                                              {"entity_type", "depense"}}},
                                 {"data", expense}});
}

} // namespace fakereplies
