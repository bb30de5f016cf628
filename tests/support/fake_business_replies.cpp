/*
 * Builds the JSON answers of the cash register, movement and invoice routes, so that a test
 * supplies only the records. The envelopes differ by route: registers sit directly in `data`,
 * movements one level deeper, and the invoice and report replies add a boolean `status`.
 */
#include "support/fake_business_replies.h"

namespace fakereplies {

using Reply = FakeBackOffice::Reply;

Reply caisseList(const Json& registers)
{
    return Reply::json(200, Json{{"data", registers}});
}

Reply caisseSaved(const Json& caisse, int status)
{
    return Reply::json(status, Json{{"data", caisse}});
}

Reply mouvementList(const Json& movements)
{
    return Reply::json(200, Json{{"data", Json{{"data", movements}}}});
}

Reply facturePage(const Json& invoices, int currentPage, int lastPage, int total)
{
    // The page figures are sent as given and not checked against `invoices`, so a test can
    // announce page 1 of 3 while sending a single invoice.
    return Reply::json(200, Json{{"status", true},
                                 {"data", Json{{"data", invoices},
                                               {"current_page", currentPage},
                                               {"last_page", lastPage},
                                               {"total", total}}}});
}

Reply factureDetail(const Json& invoice)
{
    return Reply::json(200, Json{{"status", true}, {"data", invoice}});
}

Reply factureCancelled(qint64 ackServerId, const Json& invoice)
{
    // `ackServerId` is not compared with the id inside `invoice`, so a test can make the two
    // disagree.
    return Reply::json(200, Json{{"status", true},
                                 {"ack", Json{{"operation", "facture.cancel"},
                                              {"status", "applied"},
                                              {"server_id", ackServerId},
                                              {"entity_type", "facture"}}},
                                 {"data", invoice}});
}

Reply operationsReport(const Json& report, bool status)
{
    // The HTTP status stays 200 even when `status` is false; the failure shows in the body alone.
    return Reply::json(200, Json{{"status", status}, {"data", report}});
}

Json facture(qint64 id, const std::string& numero, const std::string& statut)
{
    return Json{{"id", id},          {"numero", numero},      {"date_facture", "2026-01-10"},
                {"statut", statut},  {"total", "100.00"},     {"montant_paye", "100.00"},
                {"reste_a_payer", "0.00"}, {"client", Json{{"nom", "Awa"}}}};
}

} // namespace fakereplies
