/*
 * Runs hand-made statuses and JSON rows through SyncStatusRows and compares the exact order,
 * French text, colour or number that comes back. The functions are called without an instance and
 * the tests share no state, so they can run in any order. The status is the main input: it ranks a
 * row, picks its label, colour and retry button, and chooses the family of explanation. The same
 * ranks 0 to 3 return in the last test, where whole lists are merged and sorted.
 */
#include "pages/sync/sync_status_rows.h"

#include <gtest/gtest.h>

namespace {

// With no error given, `last_error` is present but null, so these rows also check that a null is
// taken as no error text.
Json row(const char* status, const char* type = "sale", Json lastError = nullptr)
{
    return Json{{"id", "r"}, {"type", type}, {"status", status}, {"last_error", lastError}};
}

} // namespace

// Each status class decides the list order, the label, the colour and the retry button.
TEST(SyncStatusRowsTest, StatusClasses)
{
    // The cases fill these fields by position, so a new field or another order means editing every
    // entry below.
    struct Case {
        const char* status;
        int order;
        const char* label;
        QColor colour;
        bool retry;
    };
    // QColor equality also compares alpha and colour model, so the function must return opaque RGB
    // values, not just a similar shade.
    const QColor red(0xDC, 0x26, 0x26), amber(0xF5, 0x9E, 0x0B), blue(0x25, 0x63, 0xEB), green(0x1E, 0x8E, 0x3E);
    // Label and colour do not settle the rest: `retry_waiting` looks like `waiting_dependency` but
    // ranks 3 instead of 1 and has no retry button. An empty status behaves as `pending`.
    const Case cases[] = {
        {"failed", 0, "A verifier", red, true},          {"error", 0, "A verifier", red, true},
        {"dead_letter", 0, "A verifier", red, true},     {"failed_final", 0, "A verifier", red, true},
        {"blocked", 0, "A verifier", red, true},         {"waiting_dependency", 1, "En attente", amber, true},
        {"retry_waiting", 3, "En attente", amber, false}, {"processing", 2, "Envoi en cours", blue, false},
        {"synced", 3, "Envoyee", green, false},          {"pending", 3, "A envoyer", blue, false},
        {"", 3, "A envoyer", blue, false},
    };
    for (const Case& c : cases) {
        // Adds the status to a failure message, since the loop goes on after a failed EXPECT.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(SyncStatusRows::listOrder(c.status), c.order);
        EXPECT_EQ(SyncStatusRows::statusLabel(c.status), c.label);
        EXPECT_EQ(SyncStatusRows::statusColor(c.status), c.colour);
        EXPECT_EQ(SyncStatusRows::hasRetry(c.status), c.retry);
    }
}

// The first word of the resource table found in `type` (else `resource`) names the row.
TEST(SyncStatusRowsTest, ResourceNames)
{
    // Matching ignores case and accepts part of a word: "SALE" gives Vente, "clients" gives
    // Client. Overlaps depend on precedence: "depense_category" must not stop at Depense, and
    // "product_stock" is a Produit, not a Stock.
    const std::pair<Json, const char*> cases[] = {
        {Json{{"type", "SALE"}}, "Vente"},
        {Json{{"type", "produit"}}, "Produit"},
        {Json{{"type", "product_stock"}}, "Produit"},
        {Json{{"type", "stock_movement"}}, "Stock"},
        {Json{{"type", "depense_category"}}, "Categorie depense"},
        {Json{{"type", "depense_categorie"}}, "Categorie depense"},
        {Json{{"type", "depense"}}, "Depense"},
        {Json{{"type", "caisse_movement"}}, "Caisse"},
        {Json{{"type", "cash"}}, "Caisse"},
        {Json{{"type", ""}, {"resource", "clients"}}, "Client"},
        {Json{{"type", "ai_message"}}, "Donnee locale"},
        {Json::object(), "Donnee locale"},
    };
    for (const auto& [input, name] : cases)
        EXPECT_EQ(SyncStatusRows::resourceName(input), name) << input.dump();
}

// The explanation follows the status, then the error text (`last_error`, else `error`).
TEST(SyncStatusRowsTest, Explanations)
{
    // Error text is matched without regard to case ("missing PRODUCT x" names the product), and
    // one made of spaces counts as none. The `blocked` row has no `last_error` key, so "refused"
    // is read from `error`. The last two texts end with the resource name in lower case.
    const std::pair<Json, const char*> cases[] = {
        {row("waiting_dependency", "sale", "missing PRODUCT x"), "Attend que le produit lie soit envoye."},
        {row("waiting_dependency", "sale", "caisse inconnue"), "Attend que la caisse liee soit envoyee."},
        {row("waiting_dependency", "depense", "depense_category"), "Attend une donnee liee a la depense."},
        {row("waiting_dependency"), "Attend une donnee liee avant lenvoi."},
        {row("failed", "sale", "waiting_explicit_server_ack"),
         "Le serveur na pas encore confirme cette donnee. Elle sera renvoyee."},
        {row("error", "sale", "ACK_LOCAL missing"),
         "Cette donnee navait pas de confirmation serveur. Elle a ete remise en attente."},
        {row("failed_final", "sale", "Validation error: x"),
         "Cette donnee na pas ete acceptee. Utilisez  Verifier et reparer ."},
        {Json{{"status", "blocked"}, {"error", "refused"}},
         "Cette donnee na pas ete acceptee. Utilisez  Verifier et reparer ."},
        {row("dead_letter", "sale", "   "), "Cette donnee necessite une verification ou un nouvel essai."},
        {row("processing"), "Envoi en cours."},
        {row("synced"), "Cette donnee a ete confirmee par le serveur."},
        {row("pending", "depense_category"), "Cette donnee sera envoyee des que possible (categorie depense)."},
        {row("", "ai_message"), "Cette donnee sera envoyee des que possible (donnee locale)."},
    };
    for (const auto& [input, text] : cases)
        EXPECT_EQ(SyncStatusRows::explanation(input), text) << input.dump();
}

// The chip shows the stamp's own day, month and time; anything else is shown as it is.
TEST(SyncStatusRowsTest, ShortDate)
{
    // No time zone conversion takes place: 23:30 at +02:00 stays 23:30 rather than becoming 21:30
    // UTC, so the result doesn't depend on the machine's zone. Month 13 fails to parse and the
    // text comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-13T09:05:00.000Z", "13/12 09:05"},
        {"2026-03-05T14:07:09Z", "05/03 14:07"},
        {"2026-03-05T23:30:00.000+02:00", "05/03 23:30"},
        {"2026-03-05T08:01:00", "05/03 08:01"},
        {"hier soir", "hier soir"},
        {"2026-13-45T99:00:00Z", "2026-13-45T99:00:00Z"},
    };
    for (const auto& [input, shown] : cases)
        EXPECT_EQ(SyncStatusRows::shortDate(input), shown) << input;
}

// Counts are read leniently: decimals cut, anything not a number is 0.
TEST(SyncStatusRowsTest, Integers)
{
    EXPECT_EQ(SyncStatusRows::integer(Json(3)), 3);
    EXPECT_EQ(SyncStatusRows::integer(Json(2.9)), 2);
    // Cutting goes towards zero; rounding down would give -2.
    EXPECT_EQ(SyncStatusRows::integer(Json(-1.5)), -1);
    // Numeric text is not parsed, and `true` below does not become 1 as a plain C++ conversion
    // would make it.
    EXPECT_EQ(SyncStatusRows::integer(Json("3")), 0);
    EXPECT_EQ(SyncStatusRows::integer(Json(nullptr)), 0);
    EXPECT_EQ(SyncStatusRows::integer(Json(true)), 0);
}

// Rows merge by id (a later copy replaces the content in the earlier place, rows
// without an id dropped), then sort by status class and newest first.
TEST(SyncStatusRowsTest, MergeAndSort)
{
    const std::vector<Json> failed = {
        Json{{"id", "f1"}, {"status", "failed"}, {"created_at", "2026-01-01"}},
        Json{{"id", "f2"}, {"status", "failed"}, {"created_at", "2026-01-03"}},
    };
    // The two rows without a usable id are `failed`, rank 0, so if they were kept they would show
    // up among the first results.
    const std::vector<Json> waiting = {
        Json{{"id", "w1"}, {"status", "waiting_dependency"}, {"created_at", "2026-01-05"}},
        Json{{"id", ""}, {"status", "failed"}},
        Json{{"status", "failed"}},
    };
    // `w1` comes back here with a `last_error` its first copy lacks, which shows which copy
    // survived. `p1` has no date, to test where undated rows go.
    const std::vector<Json> due = {
        Json{{"id", "p1"}, {"status", "pending"}},
        Json{{"id", "w1"}, {"status", "waiting_dependency"}, {"created_at", "2026-01-05"}, {"last_error", "product"}},
        Json{{"id", "p2"}, {"status", "pending"}, {"created_at", "2026-01-09"}},
        Json{{"id", "s1"}, {"status", "processing"}, {"created_at", "2026-01-02"}},
    };
    // The order of the lists matters: for a shared id, the content from the later list wins.
    const std::vector<Json> merged = SyncStatusRows::mergeAndSort({failed, waiting, due});
    std::vector<std::string> ids;
    for (const Json& r : merged)
        ids.push_back(r.at("id").get<std::string>());
    // Rank comes before date: `s1` (rank 2, 2 January) precedes `p2` (rank 3, 9 January). Within a
    // rank the newest leads, so `f2` precedes `f1`, and the undated `p1` ends up last.
    EXPECT_EQ(ids, (std::vector<std::string>{"f2", "f1", "w1", "s1", "p2", "p1"}));
    EXPECT_EQ(merged[2].at("last_error"), "product");
}
