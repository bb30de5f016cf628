// The ticket fields of a sale payload, filled before the sale is stored.
#include "services/facture_repository.h"

#include "core/session/pos_session.h"
#include "core/utils/clock.h"
#include "core/utils/money.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/caisse_repository.h"
#include "repositories/client_repository.h"

#include <cmath>

namespace {

// A missing key and a null value both come back as empty text, so callers test only for emptiness
// before they compare or store the result.
std::string recordText(const Json& sale, const char* key)
{
    const Json* value = firstNonNull(sale, {key});
    return value != nullptr ? valueText(*value) : std::string();
}

// Whatever the caller of the sale already supplied wins: the fill steps below go through here for
// fields they may complete but must not replace.
void setWhenAbsent(Json& sale, const char* key, Json value)
{
    if (isAbsent(sale, key))
        sale[key] = std::move(value);
}

// A whole quantity stays an integer in the stored record.
Json quantityJson(double value)
{
    // 3.0 is stored as 3 and 2.5 stays 2.5. The 9e15 bound keeps the value below 2^53, where a
    // double still holds every whole number exactly, and well inside the int64 range, so the cast
    // can't overflow.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// The first of `keys` present and not null, read as a decimal ("." only); none otherwise.
std::optional<double> decimalOf(const Json& map, std::initializer_list<const char*> keys)
{
    // The first non-null key settles the result: if its text is not a decimal, the later keys are
    // not tried and the caller's fallback applies.
    const Json* value = firstNonNull(map, keys);
    return value != nullptr ? parseRealNumber(valueText(*value)) : std::nullopt;
}

// Overwrites both ids along with the snapshot, so that all three describe the same customer record
// even when the sale was matched on only one of its ids.
void setCustomer(Json& sale, const Client& client)
{
    sale["client_id"] = client.id;
    sale["client_uuid"] = optionalJson(client.clientUuid);
    sale["client"] = Json{{"id", client.id},
                          {"client_uuid", optionalJson(client.clientUuid)},
                          {"nom", client.nom},
                          {"telephone", optionalJson(client.telephone)},
                          {"email", optionalJson(client.email)},
                          {"adresse", optionalJson(client.adresse)}};
}

// Works in two directions: with no snapshot, the ids select a local customer and the snapshot is
// built from it; with a snapshot, the ids are completed from it. When no local customer matches,
// the sale is left as it was.
QCoro::Task<> fillCustomer(Json& sale)
{
    if (isAbsent(sale, "client")) {
        const std::string id = recordText(sale, "client_id");
        const std::string uuid = recordText(sale, "client_uuid");
        // An anonymous sale names no customer: nothing to look up.
        if (id.empty() && uuid.empty())
            co_return;
        const std::vector<Client> clients = co_await ClientRepository::instance().getLocalClients();
        for (const Client& client : clients) {
            // The emptiness tests are needed because a customer without a uuid is compared as
            // empty text and would otherwise match a sale that has none. Numeric ids are compared
            // as text, and the first match in list order wins.
            if ((!id.empty() && std::to_string(client.id) == id) ||
                (!uuid.empty() && client.clientUuid.value_or(std::string()) == uuid)) {
                setCustomer(sale, client);
                break;
            }
        }
        co_return;
    }
    const Json& client = sale["client"];
    if (!client.is_object())
        co_return;
    const Json* clientUuid = firstNonNull(client, {"client_uuid", "clientUuid"});
    const Json* clientId = firstNonNull(client, {"id"});
    // Both values are copied out before the sale is written, so the writes below do not rely on
    // pointers into the object they modify. A snapshot lacking an id yields an explicit null.
    const Json uuidValue = clientUuid != nullptr ? *clientUuid : Json(nullptr);
    const Json idValue = clientId != nullptr ? *clientId : Json(nullptr);
    setWhenAbsent(sale, "client_uuid", uuidValue);
    setWhenAbsent(sale, "client_id", idValue);
}

// Starts from the session's register and lets a match in the local list replace it. Without a
// match the session's register stays; with neither, nothing is written.
QCoro::Task<> fillRegister(Json& sale)
{
    std::optional<Caisse> chosen = PosSession::caisse();
    if (isAbsent(sale, "caisse")) {
        const std::string uuid = recordText(sale, "caisse_uuid");
        const std::string id = recordText(sale, "caisse_id");
        const std::string sessionUuid = chosen ? chosen->caisseUuid.value_or(std::string()) : std::string();
        // An error here leaves the function before any write, so the session's register is not
        // filled in either.
        const std::vector<Caisse> caisses = co_await CaisseRepository::instance().getLocalCaisses();
        for (const Caisse& caisse : caisses) {
            const std::string own = caisse.caisseUuid.value_or(std::string());
            if ((!uuid.empty() && own == uuid) || (!id.empty() && std::to_string(caisse.id) == id) ||
                (!sessionUuid.empty() && own == sessionUuid)) {
                chosen = caisse;
                break;
            }
        }
    }
    if (!chosen)
        co_return;
    setWhenAbsent(sale, "caisse_id", chosen->id);
    setWhenAbsent(sale, "caisse_uuid", optionalJson(chosen->caisseUuid));
    setWhenAbsent(sale, "caisse", Json{{"id", chosen->id},
                                       {"caisse_uuid", optionalJson(chosen->caisseUuid)},
                                       {"client_uuid", optionalJson(chosen->clientUuid)},
                                       {"nom", chosen->nom},
                                       {"code", chosen->code}});
}

void fillPayments(Json& sale, bool pending)
{
    // A pending payment has received nothing yet, so even a list supplied by the caller is
    // emptied.
    if (pending) {
        sale["paiements"] = Json::array();
        return;
    }
    const Json* kept = firstNonNull(sale, {"paiements"});
    // A non-empty list, such as a payment split over several methods, is kept untouched; one entry
    // is built only when there is none.
    if (kept != nullptr && kept->is_array() && !kept->empty())
        return;
    const Json* method = firstNonNull(sale, {"mode_paiement"});
    const Json methodValue = method != nullptr ? *method : Json("ESPECES");
    const Json* amount = firstNonNull(sale, {"montant_paye", "total"});
    const Json* reference = firstNonNull(sale, {"reference_paiement", "reference"});
    Json entry = {{"mode_paiement", methodValue},
                  {"mode", methodValue},
                  {"montant", amount != nullptr ? *amount : Json("0.00")},
                  {"reference", reference != nullptr ? *reference : Json("")}};
    // Relies on fillRegister having run first. The contains test comes before the indexing because
    // indexing a missing key would insert a null into the sale.
    if (sale.contains("caisse") && sale["caisse"].is_object())
        entry["caisse"] = sale["caisse"];
    for (const char* key : {"caisse_uuid", "caisse_id"}) {
        if (!isAbsent(sale, key))
            entry[key] = sale[key];
    }
    sale["paiements"] = Json::array({std::move(entry)});
}

void fillLines(Json& sale)
{
    const Json* source = nullptr;
    for (const char* key : {"lignes", "lines"}) {
        if (sale.contains(key) && sale[key].is_array()) {
            source = &sale[key];
            break;
        }
    }
    if (source == nullptr)
        return;
    Json copies = Json::array();
    Money sum;
    for (const Json& element : *source) {
        // Elements that are not objects are dropped. If none remain, the sale keeps its original
        // list and gets no sums from here.
        if (!element.is_object())
            continue;
        Json line = element;
        const double q = decimalOf(line, {"quantite", "quantity"}).value_or(0);
        const Money u = Money::fromDouble(decimalOf(line, {"prix_unitaire", "unit_price", "prix"}).value_or(0))
                            .value_or(Money());
        const std::optional<double> given = decimalOf(line, {"total_ligne", "ligne_total", "total"});
        // A given line total takes priority over price times quantity, which preserves a line
        // discount: 2 at 5.00 with a given total of 9.00 stays 9.00, while without one it becomes
        // 10.00.
        const Money t = given ? Money::fromDouble(*given).value_or(Money()) : u.times(q);
        line["quantity"] = quantityJson(q);
        line["quantite"] = quantityJson(q);
        line["unit_price"] = u.toText();
        line["prix_unitaire"] = u.toText();
        line["total_ligne"] = t.toText();
        if (recordText(line, "designation").empty()) {
            for (const char* key : {"nom", "produit_nom", "product_name"}) {
                const std::string name = recordText(line, key);
                if (!name.empty()) {
                    line["designation"] = name;
                    break;
                }
            }
        }
        // Adds the retained line totals, not price times quantity: lines of 9.00 and 3.00 give
        // 12.00.
        sum += t;
        copies.push_back(std::move(line));
    }
    if (copies.empty())
        return;
    // Assigned only after the loop, since the source pointer may refer to this very list.
    sale["lignes"] = std::move(copies);
    // A caller's discounted, taxed total is never replaced by the sum of the lines.
    setWhenAbsent(sale, "sous_total", sum.toText());
    setWhenAbsent(sale, "total", sum.toText());
}

} // namespace

// Accepts the flag as a boolean, an integer or text; missing or null means not pending.
bool FactureRepository::_isPendingVexoSale(const Json& sale)
{
    const Json* flag = firstNonNull(sale, {"payment_pending_vexo"});
    if (flag == nullptr)
        return false;
    if (flag->is_boolean())
        return flag->get<bool>();
    // Only 1 counts as set; 0, 2 or -1 do not.
    if (flag->is_number_integer())
        return flag->get<std::int64_t>() == 1;
    // Case and surrounding spaces are ignored, so " TRUE " counts, but the text "1" does not.
    return toQt(valueText(*flag)).trimmed().toLower() == QLatin1String("true");
}

// Sets number, date, status and amounts first, then runs the customer, register, payment and line
// steps. The register must precede the payments, whose entry copies it. Fields a step wrote before
// failing remain in the sale.
QCoro::Task<> FactureRepository::_enrichPayloadForLocalTicket(Json& sale)
{
    const bool pending = _isPendingVexoSale(sale);
    // Read once, so a generated number and a generated date refer to the same instant.
    const QDateTime now = Clock::instance().now();
    // An existing number is rewritten as text, so 42 becomes "42"; otherwise the number is
    // "LOCAL-" plus the epoch milliseconds.
    if (recordText(sale, "numero").empty())
        sale["numero"] = "LOCAL-" + std::to_string(now.toMSecsSinceEpoch());
    else
        sale["numero"] = recordText(sale, "numero");
    setWhenAbsent(sale, "date_facture", toStd(SyncTime::toLocalIso(now)));
    setWhenAbsent(sale, "statut", pending ? "VALIDEE" : "PAYEE");
    const Json* total = firstNonNull(sale, {"total"});
    const Json totalValue = total != nullptr ? *total : Json("0.00");
    // For a total of 20.00, a pending sale gets 0.00 paid and 20.00 remaining, any other sale the
    // reverse. Amounts already present are kept.
    setWhenAbsent(sale, "montant_paye", pending ? Json("0.00") : totalValue);
    setWhenAbsent(sale, "reste_a_payer", pending ? totalValue : Json("0.00"));

    // Each step ends silently on its own error: the receipt shows what the
    // others filled, and the later steps still run.
    try {
        co_await fillCustomer(sale);
    } catch (...) { // silent by design, see above
    }
    try {
        co_await fillRegister(sale);
    } catch (...) { // silent by design, see above
    }
    try {
        fillPayments(sale, pending);
    } catch (...) { // silent by design, see above
    }
    try {
        fillLines(sale);
    } catch (...) { // silent by design, see above
    }
}
