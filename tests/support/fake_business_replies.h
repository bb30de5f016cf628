#pragma once

#include "support/fake_back_office.h"

#include <vector>

// The back office's answers on the cash register, cash movement and invoice
// routes, as the services read them.
namespace fakereplies {

inline constexpr const char* kCaissesPath = "/api/v1/ordamontex/caisses";
inline constexpr const char* kMouvementsPath = "/api/v1/ordamontex/mouvements-caisse";
inline constexpr const char* kFacturesPath = "/api/v1/ordamontex/factures";
inline constexpr const char* kOperationsReportPath = "/api/v1/ordamontex/reports/operations";

// {"data": [registers]}
FakeBackOffice::Reply caisseList(const Json& registers);
// {"data": register}, 200 or 201.
FakeBackOffice::Reply caisseSaved(const Json& caisse, int status = 200);
// {"data": {"data": [movements]}}
FakeBackOffice::Reply mouvementList(const Json& movements);
// {"status": true, "data": {"data": [...], "current_page", "last_page", "total"}}
FakeBackOffice::Reply facturePage(const Json& invoices, int currentPage, int lastPage, int total);
// {"status": true, "data": invoice}
FakeBackOffice::Reply factureDetail(const Json& invoice);
// {"ack": {operation "facture.cancel", status "applied", server_id}, "data": invoice}
FakeBackOffice::Reply factureCancelled(qint64 ackServerId, const Json& invoice);
// {"status": status, "data": report}: the server's operations report.
FakeBackOffice::Reply operationsReport(const Json& report, bool status = true);
// One invoice object of a list or a detail.
Json facture(qint64 id, const std::string& numero, const std::string& statut = "VALIDEE");

} // namespace fakereplies
