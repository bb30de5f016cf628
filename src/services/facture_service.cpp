/*
 * Serves invoices from the server, from its answers kept as text in preferences, from a snapshot
 * of the whole gathered list, and from the sales rows in the device's database. Connection and
 * guest state decide which source is asked and what stands in when it fails. fetchAllFactures
 * calls fetchFactures page by page and saves the result as the snapshot that readStableFactures
 * gives back. Sales built from local rows get ids below 1, which keeps them apart from server
 * invoices. A cancellation goes to the server first, and the kept copies change once its answer
 * has passed the checks.
 */
#include "services/facture_service.h"

#include "core/cache/trc_stable_snapshot_store.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/connection_state.h"
#include "core/network/business_action_ack.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/entity_resolver.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/product_id_utils.h"
#include "core/values/sync_time.h"
#include "services/caisse_service.h"
#include "services/operations_report_service.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace {

// Writing and reading the snapshot both take their fingerprint over this one list. Two differing
// lists could make a read miss what was just written.
const QStringList kFingerprintResources = {QStringLiteral("sales"), QStringLiteral("paiements"),
                                           QStringLiteral("payments"), QStringLiteral("caisse_movements"),
                                           QStringLiteral("cash_movements")};

PreferencesStore& facturePrefs()
{
    return PreferencesStore::instance();
}

// Id 42 is kept under "facture_detail_42"; a local id keeps its minus sign in the key.
QString detailKey(qint64 id)
{
    return QString::fromLatin1(FactureService::kDetailCachePrefix) + QString::number(id);
}

// Missing and null both give nullopt, but an empty string counts as a value. Numbers and booleans
// come back as their JSON text, so 12.5 gives "12.5".
std::optional<std::string> textAt(const Json& map, const char* key)
{
    if (!map.is_object())
        return std::nullopt;
    const auto value = map.find(key);
    if (value == map.end() || value->is_null())
        return std::nullopt;
    return value->is_string() ? value->get<std::string>() : value->dump();
}

// The first key holding a non-null value wins, even if its text is empty, so the order of the keys
// is their priority.
std::string firstText(const Json& map, std::initializer_list<const char*> keys, const std::string& fallback)
{
    for (const char* key : keys)
        if (std::optional<std::string> text = textAt(map, key))
            return *text;
    return fallback;
}

// An integer or the text of one.
std::optional<int> intAt(const Json& map, const char* key)
{
    const auto value = map.find(key);
    if (value == map.end() || value->is_null())
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<int>();
    if (value->is_string()) {
        bool ok = false;
        // " 3 " gives 3, while "3.0" fails to parse and leaves the caller's fallback to apply, as
        // the JSON number 3.0 does.
        const int parsed = toQt(value->get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

// The page of a list answer whose `status` is true. A `data` of the wrong
// shape throws.
FacturePageData pageOf(const Json& decoded, int requestedPage)
{
    const Json& data = decoded.at("data");
    if (!data.is_object())
        throw std::runtime_error("invoice page without a data object");
    FacturePageData page;
    if (const auto list = data.find("data"); list != data.end() && !list->is_null()) {
        if (!list->is_array())
            throw std::runtime_error("invoice page whose list is not a list");
        // One malformed entry rejects the whole page here, unlike readStableFactures and
        // readCachedFactures, which skip such entries and keep the rest.
        for (const Json& element : *list) {
            if (!element.is_object())
                throw std::runtime_error("invoice page holding an entry that is not an object");
            page.items.push_back(Facture::fromJson(element));
        }
    }
    // Without counters the requested page passes for the last one, so fetchAllFactures stops after
    // page 1 when the answer to it has no last_page.
    page.currentPage = intAt(data, "current_page").value_or(requestedPage);
    page.lastPage = intAt(data, "last_page").value_or(requestedPage);
    page.total = intAt(data, "total").value_or(static_cast<int>(page.items.size()));
    return page;
}

// Strict on type: a status of 1 or "true" is refused, as is an answer that is not an object.
bool factureStatusIsTrue(const Json& decoded)
{
    return decoded.is_object() && decoded.contains("status") && decoded.at("status").is_boolean() &&
           decoded.at("status").get<bool>();
}

// Chooses how tolerant the reading of a local row is: CachedRead accepts alternative field names
// that List ignores. fetchFactures and localSaleDetail use List, readCachedFactures uses
// CachedRead.
enum class Mapper { List, CachedRead };

// What a guest sees for a sale the device does not hold.
FactureDetail guestPlaceholder()
{
    // Zero lies outside the server's ids, which start at 1 here, so cancelFacture refuses this
    // placeholder.
    FactureDetail placeholder;
    placeholder.id = 0;
    placeholder.numero = "LOCAL";
    placeholder.dateFacture = toStd(SyncTime::nowLocalIso());
    placeholder.statut = "LOCAL";
    placeholder.clientNom = "Client occasionnel";
    placeholder.observation = "-";
    return placeholder;
}

// The row's own id comes first, so the two mappers can differ only for a row without one. An empty
// result means that the sale has no key at all.
QString saleKey(const Json& row, const Json& payload, Mapper mapper)
{
    if (std::optional<std::string> id = textAt(row, "id"))
        return toQt(*id);
    if (mapper == Mapper::CachedRead)
        if (std::optional<std::string> uuid = textAt(payload, "sale_uuid"))
            return toQt(*uuid);
    return toQt(textAt(payload, "client_uuid").value_or(""));
}

Facture invoiceOfSaleRow(const Json& row, Mapper mapper)
{
    // A payload that is missing or not an object is read as an empty one, so the row still yields
    // an invoice made of the fallbacks below.
    const Json payload = row.contains("payload") && row.at("payload").is_object() ? row.at("payload") : Json::object();
    const QString key = saleKey(row, payload, mapper);
    const bool cached = mapper == Mapper::CachedRead;
    Facture facture;
    facture.id = FactureService::localInvoiceId(key);
    // A key starting with "3f2a91c0-" gives "LOCAL-3f2a91c0"; without a key the id is -1 and the
    // number becomes "LOCAL--1".
    const QString numberFallback = key.isEmpty() ? QStringLiteral("LOCAL-") + QString::number(facture.id)
                                                 : QStringLiteral("LOCAL-") + key.left(8);
    facture.numero = textAt(payload, "numero").value_or(toStd(numberFallback));
    // Stands in for a missing sale date, so such a sale shows the moment of reading and changes at
    // each read.
    const std::string now = toStd(SyncTime::nowLocalIso());
    facture.dateFacture = cached ? firstText(payload, {"date_facture", "created_at"}, now)
                                 : firstText(payload, {"date_facture"}, now);
    facture.statut = firstText(payload, {"statut"}, "LOCAL");
    facture.total = cached ? firstText(payload, {"total", "montant_total"}, "0.00") : firstText(payload, {"total"}, "0.00");
    facture.montantPaye = cached ? firstText(payload, {"montant_paye", "paid_amount"}, "0.00")
                                 : firstText(payload, {"montant_paye"}, "0.00");
    facture.resteAPayer = firstText(payload, {"reste_a_payer"}, "0.00");
    // A client object without a name gives the default at once; the payload's flat client fields
    // are tried only when client is not an object.
    const Json client = payload.contains("client") ? payload.at("client") : Json();
    if (client.is_object())
        facture.clientNom = textAt(client, "nom").value_or("Client occasionnel");
    else
        facture.clientNom = cached ? firstText(payload, {"client_name", "client_id"}, "Client occasionnel")
                                   : firstText(payload, {"client_id"}, "Client occasionnel");
    facture.observation = std::nullopt;
    // Sent once the row is synced and carries the id the server gave it.
    const std::optional<std::int64_t> serverId =
        row.contains("server_id") ? safeIntNullable(row.at("server_id")) : std::nullopt;
    // Both conditions must hold for a sale to count as sent: a row marked "synced" whose server_id
    // is null or 0 is still awaiting.
    facture.awaitingSend = textAt(row, "sync_status") != std::optional<std::string>("synced") || !serverId || *serverId <= 0;
    return facture;
}

// Puts all the device's sales on one page and leaves the page numbers at their defaults. A
// database failure goes up to the caller: readCachedFactures absorbs it, fetchFactures lets it
// through.
QCoro::Task<FacturePageData> localSalesPage(Mapper mapper)
{
    const std::vector<Json> rows =
        co_await LocalDatabase::instance().entities().getEntitiesByResource(QStringLiteral("sales"));
    FacturePageData page;
    for (const Json& row : rows)
        page.items.push_back(invoiceOfSaleRow(row, mapper));
    page.total = static_cast<int>(page.items.size());
    co_return page;
}

// The range is compared by hand because QChar::isDigit also accepts the digits of other scripts.
bool isFourAsciiDigits(const QString& code)
{
    // Nothing around the digits, not even a line end that "$" would let through.
    return code.size() == 4 &&
           std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

qint64 FactureService::localInvoiceId(const QString& key)
{
    // Sales without a key all share -1, so that id does not single out one sale.
    return key.isEmpty() ? -1 : EntityResolver::localNegativeIdFromUuid(key);
}

// readStableFactures passes this object back through Facture::fromJson, so the key names and the
// nested client name must stay in the form that function reads.
Json FactureService::_factureSnapshotJson(const Facture& facture)
{
    Json out = {{"id", facture.id},
                {"numero", facture.numero},
                {"date_facture", facture.dateFacture},
                {"statut", facture.statut},
                {"total", facture.total},
                {"montant_paye", facture.montantPaye},
                {"reste_a_payer", facture.resteAPayer},
                {"client", {{"nom", facture.clientNom}}}};
    // The optional fields are left out rather than written as null or false, so their absence
    // carries the meaning.
    if (facture.observation)
        out["observation"] = *facture.observation;
    if (facture.awaitingSend)
        out["awaiting_send"] = true;
    return out;
}

QCoro::Task<FacturePageData> FactureService::fetchFactures(int page)
{
    // A signed-in user online gets the server's answer or an error; the kept page is consulted
    // only when offline or for a guest.
    const bool online = co_await NetworkService::instance().isOnline();
    const bool guest = SessionManager::isGuest();
    if (online && !guest) {
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(
            QStringLiteral("/ordamontex/factures?page=%1&per_page=%2").arg(page).arg(kPerPage), true, false);
        if (response) {
            // The body is parsed on a pool thread, so that a page of up to 100 invoices does not
            // hold up the calling thread.
            QFuture<Json> decoding = QtConcurrent::run(&parseResponseAsMap, response->body);
            const Json decoded = co_await decoding;
            // The kept copy is replaced only after both checks, so an error answer leaves the
            // previous one in place.
            if (response->statusCode == 200 && factureStatusIsTrue(decoded)) {
                facturePrefs().setString(QString::fromLatin1(kListCacheKey), toQt(response->body));
                co_return pageOf(decoded, page);
            }
        }
        throw std::runtime_error(kListFailed);
    }

    try {
        if (const std::optional<QString> cached = facturePrefs().getString(QString::fromLatin1(kListCacheKey))) {
            const Json decoded = parseJsonChecked(toStd(*cached));
            if (factureStatusIsTrue(decoded))
                co_return pageOf(decoded, page);
        }
    } catch (const std::exception&) {
        // An unreadable cached page counts as none; the rules below decide.
    }
    // Local sales replace the list for a guest only; a signed-in user is told that a connection is
    // needed.
    if (!guest)
        throw std::runtime_error(kListNeedsConnection);
    co_return co_await localSalesPage(Mapper::List);
}

QCoro::Task<FacturePageData> FactureService::fetchAllFactures(bool force)
{
    if (!force) {
        std::optional<FacturePageData> stable = co_await readStableFactures();
        // The snapshot is enough only when it can be read and no refresh is due; force skips both
        // questions.
        if (stable && !co_await shouldRefreshStableFactures())
            co_return FacturePageData(*stable);
    }

    // Stands outside the try used for the later pages, because without page 1 there is neither a
    // list nor a page count to go on.
    const FacturePageData first = co_await fetchFactures(1);
    FacturePageData all;
    all.items = first.items;
    std::set<std::string> seen;
    // Local invoices are told apart by number, since their ids are not the server's. The prefixes
    // keep id 12 ("id:12") from colliding with an invoice numbered "12" ("num:12").
    const auto keyOf = [](const Facture& facture) {
        return facture.id >= 1 ? "id:" + std::to_string(facture.id) : "num:" + facture.numero;
    };
    for (const Facture& facture : first.items)
        seen.insert(keyOf(facture));

    // A last_page of 0 becomes 1, and 45 becomes 30, which bounds a gathering at 3000 invoices
    // with 100 per page.
    const int lastPage = std::clamp(first.lastPage, 1, kMaxPages);
    for (int number = 2; number <= lastPage; ++number) {
        std::optional<FacturePageData> page;
        try {
            page = co_await fetchFactures(number);
        } catch (const std::exception&) {
            // A later page's failure shortens the list; the pages gathered stand.
        }
        // Stops at the first failed page instead of skipping it, so the pages gathered follow one
        // another without a gap.
        if (!page)
            break;
        // If invoices are added at the head of the list between two requests, the end of one page
        // turns up again on the next; the set drops those repeats.
        for (const Facture& facture : page->items)
            if (seen.insert(keyOf(facture)).second)
                all.items.push_back(facture);
    }
    all.currentPage = 1;
    all.lastPage = lastPage;
    // Keeps the server's count when the list was cut short: with 4500 invoices announced and 3000
    // gathered, the total stays 4500.
    all.total = std::max(first.total, static_cast<int>(all.items.size()));

    // Asked after the pages are in, so a connection that is down by then marks the snapshot as
    // local rather than verified.
    const bool remoteVerified = co_await NetworkService::instance().isOnline() && !SessionManager::isGuest();
    co_await _writeStableFactures(all, remoteVerified);
    co_return all;
}

QCoro::Task<QString> FactureService::_stableFacturesFingerprint()
{
    co_return co_await TrcStableSnapshotStore::instance().fingerprintForResources(kFingerprintResources);
}

// The page is taken by value because a coroutine keeps its parameters in its own frame, where a
// reference could outlive what it refers to.
QCoro::Task<> FactureService::_writeStableFactures(FacturePageData page, bool remoteVerified)
{
    try {
        // Taken after the gathering, so the snapshot is tied to the local resources as they are at
        // the time of writing.
        const QString fingerprint = co_await _stableFacturesFingerprint();
        Json items = Json::array();
        for (const Facture& facture : page.items)
            items.push_back(_factureSnapshotJson(facture));
        Json payload = {{"items", std::move(items)},
                        {"current_page", page.currentPage},
                        {"last_page", page.lastPage},
                        {"total", page.total}};
        co_await TrcStableSnapshotStore::instance().writeJson(fingerprint, QString::fromLatin1(kStableKey),
                                                              std::move(payload), remoteVerified,
                                                              remoteVerified ? QStringLiteral("remote")
                                                                             : QStringLiteral("local"));
    } catch (const std::exception&) {
        // Only the preference fallback of the fingerprint can throw here; the
        // list is shown all the same and gathered again next time.
    }
}

QCoro::Task<std::optional<FacturePageData>> FactureService::readStableFactures()
{
    try {
        const QString fingerprint = co_await _stableFacturesFingerprint();
        const std::optional<Json> payload =
            co_await TrcStableSnapshotStore::instance().readJson(fingerprint, QString::fromLatin1(kStableKey));
        if (!payload)
            co_return std::nullopt;
        // A readable snapshot without items gives an empty page, not nullopt, so fetchAllFactures
        // may return it as a valid list.
        FacturePageData page;
        if (const auto items = payload->find("items"); items != payload->end() && items->is_array())
            for (const Json& item : *items)
                if (item.is_object())
                    page.items.push_back(Facture::fromJson(item));
        page.currentPage = intAt(*payload, "current_page").value_or(1);
        page.lastPage = intAt(*payload, "last_page").value_or(1);
        page.total = intAt(*payload, "total").value_or(static_cast<int>(page.items.size()));
        co_return page;
    } catch (const std::exception&) {
        // A snapshot that cannot be read counts as none.
    }
    co_return std::nullopt;
}

QCoro::Task<bool> FactureService::shouldRefreshStableFactures()
{
    // Asks by key alone; the fingerprint has already been applied by readStableFactures.
    co_return co_await TrcStableSnapshotStore::instance().shouldVerifyRemote(QString::fromLatin1(kStableKey));
}

QCoro::Task<std::optional<FacturePageData>> FactureService::readCachedFactures()
{
    // The snapshot comes first because it covers every page gathered, while the preference copy
    // holds a single one. Even an empty snapshot ends the search here.
    if (std::optional<FacturePageData> stable = co_await readStableFactures())
        co_return stable;
    try {
        if (const std::optional<QString> cached = facturePrefs().getString(QString::fromLatin1(kListCacheKey))) {
            const Json decoded = parseJsonLenient(toStd(*cached));
            // A missing data member throws from at() and is caught below, so the search goes on to
            // the local sales.
            if (factureStatusIsTrue(decoded) && decoded.at("data").is_object()) {
                const Json& data = decoded.at("data");
                FacturePageData page;
                if (const auto list = data.find("data"); list != data.end() && list->is_array())
                    for (const Json& element : *list)
                        if (element.is_object())
                            page.items.push_back(Facture::fromJson(element));
                page.currentPage = intAt(data, "current_page").value_or(1);
                page.lastPage = intAt(data, "last_page").value_or(1);
                page.total = intAt(data, "total").value_or(static_cast<int>(page.items.size()));
                co_return page;
            }
        }
    } catch (const std::exception&) {
        // An unreadable cached page counts as none; the local sales follow.
    }
    try {
        FacturePageData local = co_await localSalesPage(Mapper::CachedRead);
        // An empty local list falls through to nullopt, so the caller can tell that the device
        // holds nothing to show.
        if (!local.items.empty())
            co_return local;
    } catch (const std::exception&) {
        // Nothing to show at once; the network read follows on the screen.
    }
    co_return std::nullopt;
}

QCoro::Task<FactureDetail> FactureService::fetchFactureDetail(qint64 id)
{
    const bool guest = SessionManager::isGuest();
    // A negative id names a sale of this device only: it is never asked of the server.
    if (id < 1) {
        // The device's own row goes before the stored detail here, the reverse of the order used
        // for server ids below.
        if (std::optional<FactureDetail> local = co_await localSaleDetail(id))
            co_return *local;
        try {
            if (const std::optional<QString> cached = facturePrefs().getString(detailKey(id)))
                co_return FactureDetail::fromJson(parseJsonChecked(toStd(*cached)).at("data"));
        } catch (const std::exception&) {
            // An unreadable stored detail counts as none.
        }
        if (!guest)
            throw std::runtime_error(kDetailFailed);
        co_return guestPlaceholder();
    }

    const bool online = co_await NetworkService::instance().isOnline();
    // Stays empty through each failure, so the fallbacks can follow one after another. They cannot
    // be awaited inside the handlers, since C++ forbids co_await in a catch block.
    std::optional<FactureDetail> detail;
    if (online && !guest && ConnectionState::instance().serverMayAnswer()) {
        try {
            const std::optional<ApiResponse> response =
                co_await ApiWrapper::get(QStringLiteral("/ordamontex/factures/%1").arg(id), true, false);
            if (response) {
                // Parsed before the status code is looked at, so an unreadable body is logged
                // whatever its code, while a readable refusal passes on without a log entry.
                const Json decoded = parseJsonChecked(response->body);
                if (response->statusCode == 200 && factureStatusIsTrue(decoded)) {
                    facturePrefs().setString(detailKey(id), toQt(response->body));
                    detail = FactureDetail::fromJson(decoded.at("data"));
                }
            }
        } catch (const std::exception& e) {
            // The stored copy or the device's own row stands in below.
            logSwallowedFailure("FACTURE_DETAIL_ANSWER_UNREADABLE", e.what());
        }
    }
    if (!detail) {
        try {
            if (const std::optional<QString> cached = facturePrefs().getString(detailKey(id)))
                detail = FactureDetail::fromJson(parseJsonChecked(toStd(*cached)).at("data"));
        } catch (const std::exception&) {
            // An unreadable stored detail counts as none.
        }
    }
    // A sale this device made and the server now numbers opens from its own row.
    if (!detail)
        detail = co_await localSaleDetail(id);
    if (!detail && guest)
        co_return guestPlaceholder();
    // Uses the connection state read at the start: a user who was online is told that loading
    // failed, not that a connection is needed.
    if (!detail)
        throw std::runtime_error(online ? kDetailFailed : kDetailNeedsConnection);
    co_return *detail;
}

QCoro::Task<std::optional<FactureDetail>> FactureService::localSaleDetail(qint64 id)
{
    try {
        const std::vector<Json> rows =
            co_await LocalDatabase::instance().entities().getEntitiesByResource(QStringLiteral("sales"));
        for (const Json& row : rows) {
            const Json payload =
                row.contains("payload") && row.at("payload").is_object() ? row.at("payload") : Json::object();
            // A local id cannot be turned back into its key, so it is recomputed for each row
            // until one matches; this must use the same key rule as the list. A server id is
            // compared as text, so 57 and "57" both match.
            const bool match = id < 1 ? localInvoiceId(saleKey(row, payload, Mapper::List)) == id
                                      : textAt(row, "server_id") == std::optional<std::string>(std::to_string(id));
            if (!match)
                continue;
            FactureDetail detail = FactureDetail::fromJson(payload);
            // The row was found by its server id, so the detail carries that id whatever the
            // payload holds.
            if (id >= 1)
                detail.id = id;
            co_return detail;
        }
    } catch (const std::exception& e) {
        // The caller answers with its own refusal.
        logSwallowedFailure("FACTURE_LOCAL_DETAIL_UNREADABLE", e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<FactureDetail> FactureService::cancelFacture(QString adminCode, qint64 id, QString reason)
{
    // The checks run before any request, and the first to fail decides the message.
    if (id < 1)
        throw std::runtime_error(kCancelNotSynced);
    if (!co_await NetworkService::instance().isOnline())
        throw std::runtime_error(kCancelOffline);
    if (!isFourAsciiDigits(adminCode))
        throw std::runtime_error(kCancelBadCode);
    const QString trimmedReason = reason.trimmed();
    // Counted after trimming: " ok " has two characters left and is refused, "abc" passes.
    if (trimmedReason.size() < 3)
        throw std::runtime_error(kCancelNoReason);

    Json body = {{"reason", toStd(trimmedReason)}, {"admin_code", toStd(adminCode)}};
    const std::optional<ApiResponse> response =
        co_await ApiWrapper::post(QStringLiteral("/ordamontex/factures/%1/cancel").arg(id), std::move(body));
    // Any 2xx code is accepted here, whereas the reads above insist on 200.
    if (!response || response->statusCode < 200 || response->statusCode > 299) {
        const Json decoded = response ? parseJsonLenient(response->body) : Json();
        // The server's own message is preferred; no response, an unreadable body or a missing
        // message gives the general refusal.
        std::optional<std::string> message = decoded.is_object() ? textAt(decoded, "message") : std::nullopt;
        throw std::runtime_error(message.value_or(kCancelRefused));
    }

    const Json decoded = parseJsonLenient(response->body);
    if (!decoded.is_object())
        throw std::runtime_error(kCancelInvalidAnswer);
    // Runs before any kept copy is touched, as does the reading of the detail below, so an
    // exception from either leaves them all as they were.
    BusinessActionAck::fromResponse(decoded, QStringLiteral("facture.cancel"), id);
    const auto data = decoded.find("data");
    if (data == decoded.end() || !data->is_object())
        throw std::runtime_error(kCancelInvalidAnswer);
    FactureDetail detail = FactureDetail::fromJson(*data);

    facturePrefs().remove(QString::fromLatin1(kListCacheKey));
    // Wrapped in the same status and data envelope as a server answer, because fetchFactureDetail
    // reads the stored text through "data". The list copy is simply dropped, as it may still hold
    // the invoice in its former state.
    facturePrefs().setString(detailKey(id), toQt(Json{{"status", true}, {"data", *data}}.dump()));
    co_await OperationsReportService().invalidateCache();
    // The gathered history would still show the sale as valid until its
    // fingerprint moves; the next opening gathers it again instead.
    co_await TrcStableSnapshotStore::instance().invalidateByPrefix(QString::fromLatin1(kStableKey));

    // The server made the cancellation's cash movement: reload both lists from it.
    co_await CaisseService::refreshWithMovementsAfterServerMutation();
    co_return detail;
}
