#pragma once

#include "support/fake_back_office.h"

#include <string>

// The back office's answers on the stock entry and adjustment, expense,
// expense category, product and client routes, as the services read them.
namespace fakereplies {

inline constexpr const char* kStockEntreePath = "/api/v1/ordamontex/stock/entree";
inline constexpr const char* kStockAjustementPath = "/api/v1/ordamontex/stock/ajustement";
inline constexpr const char* kDepensesPath = "/api/v1/ordamontex/depenses";
inline constexpr const char* kDepenseCategoriesPath = "/api/v1/ordamontex/depense-categories";
inline constexpr const char* kProduitsPath = "/api/v1/ordamontex/produits";
inline constexpr const char* kClientsPath = "/api/v1/ordamontex/clients";

// "/api/v1/ordamontex/depenses/<id>/validate" and ".../cancel".
std::string depenseValidatePath(qint64 id);
std::string depenseCancelPath(qint64 id);
// "/api/v1/ordamontex/<family>/<id>".
std::string recordPath(const char* familyPath, qint64 id);

// {"status": true, "data": movement}
FakeBackOffice::Reply stockRecorded(const Json& movement);
// {"status": status, "data": [elements]}, status 200.
FakeBackOffice::Reply recordList(const Json& elements, bool status = true);
// {"status": true, "data": {"data": [elements]}}
FakeBackOffice::Reply nestedRecordList(const Json& elements);
// {"status": true, "data": record}
FakeBackOffice::Reply recordSaved(const Json& record, int status = 200);
// {"status": false, "message": message} with that HTTP status.
FakeBackOffice::Reply refused(int status, const std::string& message);
// {"status": true, "ack": {operation, "applied", ackServerId, "depense"}, "data": expense}
FakeBackOffice::Reply depenseAction(const std::string& operation, qint64 ackServerId, const Json& expense);

} // namespace fakereplies
