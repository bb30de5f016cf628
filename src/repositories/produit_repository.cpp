#include "repositories/produit_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/pull_local_sources.h"
#include "core/utils/exception_text.h"
#include "core/utils/keep_one_per_key.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/listed_row_payload.h"
#include "repositories/local_record_writer.h"

#include <algorithm>
#include <set>

namespace {

std::string loweredKey(const std::string& text)
{
    return toStd(toQt(text).trimmed().toLower());
}

bool hasPayloadText(const Json& payload, const char* key)
{
    const Json* value = firstNonNull(payload, {key});
    return value != nullptr && !valueText(*value).empty();
}

bool validUuid(const Produit& product)
{
    return !product.produitUuid().empty() && validateProductUuid(product.produitUuid());
}

} // namespace

ProduitRepository::ProduitRepository()
{
    PullLocalSources::setProduits([]() -> QCoro::Task<std::vector<Produit>> {
        co_return co_await ProduitRepository::instance().getLocalProduits();
    });
}

ProduitRepository& ProduitRepository::instance()
{
    return processInstance<ProduitRepository>();
}

QCoro::Task<std::vector<Json>> ProduitRepository::_loadProductRows()
{
    std::vector<Json> rows;
    std::set<std::string> seen;
    for (const char* resource : {"products", "product", "produits"}) {
        std::vector<Json> read;
        try {
            read = co_await LocalDatabase::instance().entities().getEntitiesByResource(QString::fromLatin1(resource));
        } catch (...) {
            continue; // an unreadable resource is skipped alone
        }
        for (Json& row : read) {
            const auto text = [&row](const char* key) {
                const Json* value = firstNonNull(row, {key});
                return value != nullptr ? valueText(*value) : std::string();
            };
            if (seen.insert(text("id") + "|" + text("entity_uuid") + "|" + text("resource")).second)
                rows.push_back(std::move(row));
        }
    }
    co_return rows;
}

std::vector<Produit> ProduitRepository::_rowsToProduits(const std::vector<Json>& rows)
{
    std::vector<Produit> products;
    for (const Json& row : rows) {
        std::optional<Json> payload = listedRowPayload(row);
        if (!payload)
            continue;
        if (!hasPayloadText(*payload, "produit_uuid")) {
            const Json* uuid = firstNonNull(row, {"entity_uuid"});
            if (uuid == nullptr)
                uuid = firstNonNull(*payload, {"entity_uuid"});
            const std::string text = uuid != nullptr ? valueText(*uuid) : std::string();
            if (!text.empty())
                (*payload)["produit_uuid"] = text;
        }
        // One unreadable row (a pulled `nom` that is no text) is left out
        // alone; the catalogue still lists every other product.
        try {
            const Produit product = Produit::fromJson(*payload);
            if (validUuid(product))
                products.push_back(product);
        } catch (...) {
            logSwallowedFailure("PRODUCT_ROW_UNREADABLE", toStd(currentExceptionMessage()).c_str());
        }
    }
    return products;
}

std::vector<Produit> ProduitRepository::_dedupeProduits(const std::vector<Produit>& products)
{
    std::vector<Produit> valid;
    std::copy_if(products.begin(), products.end(), std::back_inserter(valid), validUuid);
    const auto byUuid = [](const Produit& p) { return loweredKey(p.produitUuid()); };
    std::vector<Produit> result =
        keepOnePerKey(keepOnePerKey(valid, byUuid, _preferProduit), _businessKey, _preferProduit);
    const auto rank = [](const Produit& p) { return p.id() < 1 ? std::int64_t(999999999) : p.id(); };
    std::stable_sort(result.begin(), result.end(), [&rank](const Produit& a, const Produit& b) {
        if (rank(a) != rank(b))
            return rank(a) < rank(b);
        return toQt(a.nom()).toLower() < toQt(b.nom()).toLower();
    });
    return result;
}

std::string ProduitRepository::_businessKey(const Produit& product)
{
    const std::string code = loweredKey(product.code());
    if (!code.empty())
        return "code:" + code + "|nom:" + loweredKey(product.nom());
    return "uuid:" + loweredKey(product.produitUuid());
}

bool ProduitRepository::_preferProduit(const Produit& a, const Produit& b)
{
    if ((a.id() > 0) != (b.id() > 0))
        return a.id() > 0;
    if (a.createdAt() && b.createdAt())
        return *a.createdAt() > *b.createdAt();
    return false;
}

QCoro::Task<std::vector<Produit>> ProduitRepository::getLocalProduits()
{
    try {
        std::vector<Produit> products = _dedupeProduits(_rowsToProduits(co_await _loadProductRows()));
        if (products.empty()) {
            const SharedList<Produit> cached = MemoryCacheService::instance().produits();
            if (cached && !cached->empty())
                products = _dedupeProduits(*cached);
        }
        co_return products;
    } catch (...) {
        logSwallowedFailure("PRODUCT_LOCAL_LIST_FAILED", toStd(currentExceptionMessage()).c_str());
        co_return std::vector<Produit>();
    }
}

QCoro::Task<Json> ProduitRepository::createProduit(Json& payload)
{
    const QString localId = LocalRecordWriter::newUuid();
    const std::string uuid = LocalRecordWriter::stampNewRecord(payload, "produit_uuid", localId);
    if (!isAbsent(payload, "prix_achat"))
        payload["prix_achat"] = valueText(payload["prix_achat"]);

    LocalRecordWriter::Write write{QStringLiteral("products"), localId, payload, QStringLiteral("product")};
    LocalRecordWriter::CacheUpdate cache = [](Json cached) {
        const Produit product = Produit::fromJson(cached);
        if (validUuid(product)) {
            MemoryCacheService::instance().updateProduit(product);
            DataChangedBroadcast::instance().add();
        }
    };
    co_return co_await LocalRecordWriter::create(std::move(write), toQt(uuid), std::move(cache));
}
