/*
 * Builds the product list from three sources and handles product creation and changes. A list
 * fetch starts from the cached products, lays the device's own rows over them, then the server's
 * answer, and saves the result as the next cache; if the server gives no usable list, the first
 * two layers are returned. Creation tries the server and falls back to a local row shaped like a
 * server product, while an update has no fallback. Merging relies on lowercase uuids as keys, so a
 * product without a valid uuid survives only by matching a known one through its id or code.
 */
#include "services/produit_service.h"

#include "core/network/local_list_state.h"
#include "core/logging/best_effort.h"
#include "core/network/api_wrapper.h"
#include "core/network/connection_state.h"
#include "core/network/network_service.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/utils/compute_parsers.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "repositories/produit_repository.h"
#include "services/list_answer.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <map>

namespace {

const QString kProduitsPath = QStringLiteral("/ordamontex/produits");

// Gives uuids and codes one comparable form: " AB-12 " becomes "ab-12". Both sides of a lookup
// must go through it, or the same product would be filed twice.
std::string lowered(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

// The normalised text is what gets validated, so a padded or uppercase uuid passes although the
// product itself keeps its original spelling.
bool hasValidUuid(const Produit& product)
{
    const std::string uuid = lowered(product.produitUuid());
    return !uuid.empty() && validateProductUuid(uuid);
}

// Demands a real JSON boolean: a `status` of 1 or "true" counts as not successful.
bool produitStatusIsTrue(const Json& body)
{
    if (!body.is_object())
        return false;
    const auto status = body.find("status");
    return status != body.end() && status->is_boolean() && status->get<bool>();
}

// The product of a saved answer: 200 or 201, `status` true and a `data` map
// holding a product with a uuid.
std::optional<Produit> savedProduct(const std::optional<ApiResponse>& response)
{
    if (!response || (response->statusCode != 200 && response->statusCode != 201))
        return std::nullopt;
    // Nothing is caught here. A parsing exception goes up to createProduit or updateProduit, which
    // both make this call inside a try.
    const Json decoded = parseJsonChecked(response->body);
    if (!produitStatusIsTrue(decoded) || !decoded.contains("data") || !decoded.at("data").is_object())
        return std::nullopt;
    Produit product = Produit::fromJson(decoded.at("data"));
    if (product.produitUuid().empty())
        return std::nullopt;
    return product;
}

// Combines a newcomer that has no valid uuid with the known product it matched. Known name "Riz"
// at "10.00" and a newcomer with an empty name at "12.00" give "Riz" at "12.00".
Produit mergedProduct(const Produit& known, const Produit& newcomer)
{
    // Only empty text gives way to the known value; a price of "0.00" is not empty and therefore
    // wins.
    const auto nonEmpty = [](const std::string& mine, const std::string& theirs) {
        return !mine.empty() ? mine : theirs;
    };
    // These fields are tested for having a value at all, not for empty text.
    const auto present = [](const auto& mine, const auto& theirs) { return mine ? mine : theirs; };
    Produit::Fields fields;
    // Identity stays with the known product, even when the match was made by code and the newcomer
    // carries another id.
    fields.id = known.id();
    fields.codeBarres = known.codeBarres();
    fields.produitUuid = lowered(known.produitUuid());
    fields.code = nonEmpty(newcomer.code(), known.code());
    fields.nom = nonEmpty(newcomer.nom(), known.nom());
    fields.prixVente = nonEmpty(newcomer.prixVente(), known.prixVente());
    fields.stockMinimum = nonEmpty(newcomer.stockMinimum(), known.stockMinimum());
    fields.description = present(newcomer.description(), known.description());
    fields.prixAchat = present(newcomer.prixAchat(), known.prixAchat());
    fields.icon = present(newcomer.icon(), known.icon());
    fields.createdAt = present(newcomer.createdAt(), known.createdAt());
    fields.clientUuid = present(newcomer.clientUuid(), known.clientUuid());
    // Taken from the newcomer without a test, so a deactivation is carried over.
    fields.actif = newcomer.actif();
    return Produit(std::move(fields));
}

void fillAbsent(Json& payload, const char* key, const Json& value)
{
    if (isAbsent(payload, key))
        payload[key] = value;
}

} // namespace

// Files `first`, then `second`, into one map by uuid and returns it in order of first appearance.
// A product filed again replaces the content but keeps its place in the list. Nothing already
// filed is ever removed.
std::vector<Produit> ProduitService::_mergeProduitsPreservingUuid(const std::vector<Produit>& first,
                                                                  const std::vector<Produit>& second)
{
    // Products by uuid in insertion order; the id and code maps point at uuids.
    std::vector<std::string> order;
    std::map<std::string, Produit> byUuid;
    std::map<std::int64_t, std::string> byId;
    std::map<std::string, std::string> byCode;
    const auto file = [&](const Produit& product) {
        const std::string uuid = lowered(product.produitUuid());
        // The flag is true only for a new key, so `order` receives each uuid once.
        if (byUuid.insert_or_assign(uuid, product).second)
            order.push_back(uuid);
        // An id of 0 marks a product without a server id, as createLocalFallback writes it;
        // indexing it would make unrelated local products match each other.
        if (product.id() > 0)
            byId[product.id()] = uuid;
        if (const std::string code = lowered(product.code()); !code.empty())
            byCode[code] = uuid;
    };

    for (const Produit& product : first)
        if (hasValidUuid(product))
            file(product);
    // Entries are filed as they are read, so a later product of `second` can also match an earlier
    // one of the same list.
    for (const Produit& product : second) {
        if (hasValidUuid(product)) {
            file(product);
            continue;
        }
        std::optional<std::string> knownUuid;
        // The id is tried before the code. An empty code finds nothing, because empty codes are
        // never filed.
        if (const auto found = byId.find(product.id()); product.id() >= 1 && found != byId.end())
            knownUuid = found->second;
        else if (const auto coded = byCode.find(lowered(product.code())); coded != byCode.end())
            knownUuid = coded->second;
        // Without a uuid or a match there is no key to file it under, so the product is left out.
        if (!knownUuid)
            continue;
        // `at` finds its entry because both indexes hold only uuids already in `byUuid`. If id 7
        // is known with code "A1" and the newcomer has id 7 with code "B2", the product keeps its
        // uuid and place, and "B2" now leads to it as well.
        file(mergedProduct(byUuid.at(*knownUuid), product));
    }

    std::vector<Produit> merged;
    merged.reserve(order.size());
    for (const std::string& uuid : order)
        merged.push_back(byUuid.at(uuid));
    return merged;
}

// A missing, empty or non-array preference gives an empty list, so a first start needs no special
// case.
std::vector<Produit> ProduitService::_loadCachedProduits()
{
    const std::optional<QString> text = PreferencesStore::instance().getString(QString::fromLatin1(kCacheKey));
    if (!text || text->isEmpty())
        return {};
    const Json list = parseJsonLenient(toStd(*text));
    if (!list.is_array())
        return {};
    std::vector<Produit> products;
    for (const Json& element : list) {
        if (!element.is_object())
            continue;
        try {
            Produit product = Produit::fromJson(element);
            if (hasValidUuid(product))
                products.push_back(std::move(product));
        } catch (const std::exception&) {
            // One unreadable cached product is left out; the others stand.
        }
    }
    return products;
}

// Replaces the whole stored list; an empty vector is written as an empty array.
void ProduitService::_saveCachedProduits(const std::vector<Produit>& products)
{
    Json list = Json::array();
    for (const Produit& product : products)
        if (hasValidUuid(product))
            list.push_back(product.toJson());
    PreferencesStore::instance().setString(QString::fromLatin1(kCacheKey), toQt(list.dump()));
}

// The local rows are passed second, so they win over cached copies of the same product.
QCoro::Task<std::vector<Produit>> ProduitService::withLocalProduits(std::vector<Produit> cached)
{
    const std::vector<Produit> local = co_await ProduitRepository::instance().getLocalProduits();
    co_return _mergeProduitsPreservingUuid(cached, local);
}

QCoro::Task<std::vector<Produit>> ProduitService::fetchProduits()
{
    const std::vector<Produit> cached = _loadCachedProduits();
    const bool online = co_await NetworkService::instance().isOnline();
    LocalListState& state = LocalListState::instance();
    // The flag is false offline and for guests, and turns true just before the request. Every
    // failing path after that leaves it true; it goes back to false once the merged list has been
    // saved.
    state.record(LocalListState::List::produits, false);
    if (!online || SessionManager::isGuest())
        co_return co_await withLocalProduits(cached);
    state.record(LocalListState::List::produits, true);
    try {
        const std::optional<ApiResponse> response = co_await ApiWrapper::get(kProduitsPath + QStringLiteral("?all=1"), true, false);
        if (!response)
            co_return co_await withLocalProduits(cached);
        // Decoding runs on a pool thread, so a long list does not block the calling thread.
        QFuture<Json> decoding = QtConcurrent::run(&parseResponseAsMap, response->body);
        const Json decoded = co_await decoding;
        if (response->statusCode == 200 && produitStatusIsTrue(decoded)) {
            // Read after the answer has arrived, so a product made on the device during the
            // request is included.
            const std::vector<Produit> local = co_await ProduitRepository::instance().getLocalProduits();
            const std::vector<Produit> base = _mergeProduitsPreservingUuid(cached, local);
            std::vector<Produit> server;
            for (const Json& element : listAnswerObjects(decoded)) {
                try {
                    server.push_back(Produit::fromJson(element));
                } catch (const std::exception&) {
                    // An unreadable server product is skipped; the list stands.
                }
            }
            // Server products win over local and cached ones; products missing from the answer
            // stay in the list.
            std::vector<Produit> merged = _mergeProduitsPreservingUuid(base, server);
            _saveCachedProduits(merged);
            state.record(LocalListState::List::produits, false);
            co_return merged;
        }
    } catch (const std::exception& e) {
        logSwallowedFailure("PRODUCT_LIST_FETCH_FAILED", e.what());
    }
    // The server's list failed: the device's own products stay in the list,
    // as they do offline, so a product made here never vanishes from the screens.
    co_return co_await withLocalProduits(cached);
}

QCoro::Task<std::optional<Produit>> ProduitService::createProduit(Json map)
{
    // The cheap checks come first, so a guest or a server marked unreachable costs no connectivity
    // test.
    if (!SessionManager::isGuest() && ConnectionState::instance().serverMayAnswer()
        && co_await NetworkService::instance().isOnline()) {
        std::optional<Produit> created;
        try {
            ApiPostOptions options;
            // A refused post leads to the local fallback, so neither a redirect nor an error
            // report is wanted here.
            options.redirectOn401 = false;
            options.reportErrors = false;
            // `map` is copied, not moved, because the fallback still needs it if this fails.
            const std::optional<ApiResponse> response = co_await ApiWrapper::post(kProduitsPath, map, options);
            created = savedProduct(response);
        } catch (const std::exception&) {
            // An unreadable answer counts as a refusal: the product is made on the device below.
        }
        if (created)
            co_return created;
    }
    co_return co_await createLocalFallback(std::move(map));
}

// Stores the product through the repository, then fills the gaps in the returned payload until it
// can be read as a Produit.
QCoro::Task<std::optional<Produit>> ProduitService::createLocalFallback(Json map)
{
    try {
        // The repository gets its own copy, so the lookups further down still see the caller's
        // fields as they came.
        Json copy = map;
        const Json written = co_await ProduitRepository::instance().createProduit(copy);
        Json payload = written.value("payload", Json::object());
        // The default above covers a missing key only; a null or text payload is replaced here.
        if (!payload.is_object())
            payload = Json::object();
        fillAbsent(payload, "id", 0);
        // The uuid is looked for in order: the payload's own, its `entity_uuid`, the row's
        // `local_id` as text, then empty text.
        if (isAbsent(payload, "produit_uuid")) {
            const Json* uuid = firstNonNull(payload, {"entity_uuid"});
            const Json* localId = firstNonNull(written, {"local_id"});
            payload["produit_uuid"] = uuid != nullptr ? *uuid : Json(localId != nullptr ? valueText(*localId) : "");
        }
        const Json produitUuid = payload["produit_uuid"];
        fillAbsent(payload, "client_uuid", produitUuid);
        const Json* code = firstNonNull(map, {"code"});
        fillAbsent(payload, "code", code != nullptr ? *code : Json(""));
        // Both the French and the English key are accepted, the French one first.
        const Json* nom = firstNonNull(map, {"nom", "name"});
        fillAbsent(payload, "nom", nom != nullptr ? *nom : Json("Produit"));
        const Json* prix = firstNonNull(map, {"prix_vente", "price"});
        fillAbsent(payload, "prix_vente", prix != nullptr ? *prix : Json("0.00"));
        fillAbsent(payload, "actif", true);
        co_return Produit::fromJson(payload);
    } catch (const std::exception& e) {
        logSwallowedFailure("PRODUCT_LOCAL_CREATE_FAILED", e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Produit>> ProduitService::updateProduit(qint64 id, Json map)
{
    if (!co_await NetworkService::instance().isOnline())
        co_return std::nullopt;
    try {
        // Here `map` can be moved, since no local fallback follows. Id 57 gives the path
        // /ordamontex/produits/57.
        const std::optional<ApiResponse> response =
            co_await ApiWrapper::put(kProduitsPath + u'/' + QString::number(id), std::move(map));
        co_return savedProduct(response);
    } catch (const std::exception&) {
        // An unreadable answer is a failed change; the form says so itself.
    }
    co_return std::nullopt;
}
