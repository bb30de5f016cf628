#include "repositories/produit_repository.h"

#include "core/cache/memory_cache_service.h"
#include "core/db/entity_row_map.h"
#include "core/db/entity_store.h"
#include "core/db/lean_movement_reader.h"
#include "core/db/local_database.h"
#include "core/db/product_rows_index.h"
#include "core/db/sqlite_connection.h"
#include "core/logging/best_effort.h"
#include "core/session/session_manager.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/sync/pull_local_sources.h"
#include "core/utils/exception_text.h"
#include "core/utils/future_result.h"
#include "core/utils/keep_one_per_key.h"
#include "core/utils/key_text.h"
#include "core/utils/product_id_utils.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"
#include "repositories/listed_row_payload.h"
#include "repositories/local_record_writer.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace {

std::string loweredKey(const std::string& text)
{
    // ASCII text (nearly every code and name) is trimmed and lowered as Qt
    // would, without a trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return keyNorm(text);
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

// The "SQL_PRODUCTS_SNAPSHOT" a read of the resource logs: its first rows kept.
void logSnapshot(const QString& resource, const std::vector<ProduitRepository::StoredRow>& kept)
{
    std::vector<Json> rows;
    for (std::size_t i = 0; i < kept.size() && i < EntityStore::kProductSnapshotLimit; ++i) {
        if (kept[i].snapshotRow)
            rows.push_back(*kept[i].snapshotRow);
    }
    EntityStore::_logProductsSnapshot(resource, rows, EntityStore::_isDemoWorkspaceActive());
}

// A row as the snapshot lists it: its columns, and of its payload the fields
// the snapshot reads.
Json snapshotRowOf(const LeanMovementReader::RawRow& row, const Json& payload)
{
    Json listed = Json::object();
    for (const char* key : {"produit_uuid", "product_uuid", "entity_uuid", "nom", "name"}) {
        if (payload.contains(key))
            listed[key] = payload[key];
    }
    return Json{{"id", row.localId ? Json(*row.localId) : Json(nullptr)},
                {"entity_uuid", row.entityUuid ? Json(*row.entityUuid) : Json(nullptr)},
                {"payload", std::move(listed)}};
}

// The rows of one product resource as the list keeps them, in reading order,
// and how many rows were read.
struct ResourceRows {
    std::size_t rows = 0;
    std::vector<ProduitRepository::StoredRow> kept;
};

// Each page of rows is decoded and made products off the interface thread as
// soon as the database thread has read it, while it reads the next: no row
// map of the whole list is built, and a page's text is let go once decoded
// (at worst a catalogue's text is held at once, a few MiB).
QCoro::Task<ProduitRepository::StoredRead::Resource> readResourcePages(LocalDatabase& db, QString resource)
{
    using Page = std::vector<ProduitRepository::StoredRow>;
    // By reference: QtConcurrent hands its stored argument on as an lvalue.
    const auto decode = [demoActive = EntityStore::_isDemoWorkspaceActive()](
                            const std::vector<LeanMovementReader::RawRow>& rows) {
        Page out;
        out.reserve(rows.size());
        for (const LeanMovementReader::RawRow& row : rows) {
            if (const std::optional<Json> payload = LeanMovementReader::visiblePayload(row, demoActive)) {
                out.push_back(ProduitRepository::_storedRow(row, *payload));
                if (out.size() <= EntityStore::kProductSnapshotLimit)
                    out.back().snapshotRow = snapshotRowOf(row, *payload);
            }
        }
        return out;
    };
    auto read = [name = resource, decode](SqliteConnection& connection) {
        ProduitRepository::StoredRead::Resource pages{name, 0, {}};
        ProductRowsIndex::readPages(connection, toStd(name), LeanMovementReader::kPageSize,
                                    [&pages, &decode](std::vector<LeanMovementReader::RawRow>&& page) {
                                        pages.rows += page.size();
                                        pages.pages.push_back(QtConcurrent::run(decode, std::move(page)));
                                    });
        return pages;
    };
    const DbExecutor executor = co_await db.databaseSafely();
    co_await ProductRowsIndex::ensure(executor);
    co_return co_await executor.run(std::move(read));
}

QCoro::Task<ResourceRows> keptRowsOf(ProduitRepository::StoredRead::Resource& resource)
{
    ResourceRows out;
    out.rows = resource.rows;
    for (QFuture<std::vector<ProduitRepository::StoredRow>>& decoding : resource.pages) {
        std::vector<ProduitRepository::StoredRow> page = co_await takeFutureResult(std::move(decoding));
        out.kept.insert(out.kept.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    }
    co_return out;
}

// The products of the rows read, in reading order.
QCoro::Task<std::vector<Produit>> storedProduitsOf(ProduitRepository::StoredRead stored)
{
    std::vector<Produit> products;
    for (ProduitRepository::StoredRead::Resource& resource : stored.resources) {
        ResourceRows read;
        try {
            read = co_await keptRowsOf(resource);
        } catch (...) {
            continue; // an unreadable resource is skipped alone
        }
        if (read.rows == 0)
            continue;
        logSnapshot(resource.name, read.kept);
        std::unordered_set<std::string> seen;
        for (ProduitRepository::StoredRow& row : read.kept) {
            if (!seen.insert(std::move(row.listKey)).second)
                continue;
            if (!row.unreadable.empty())
                logSwallowedFailure("PRODUCT_ROW_UNREADABLE", row.unreadable.c_str());
            else if (row.produit && validUuid(*row.produit))
                products.push_back(std::move(*row.produit));
        }
    }
    co_return products;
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

QCoro::Task<ProduitRepository::StoredRead> ProduitRepository::readLocalProduits()
{
    StoredRead read;
    for (const char* name : {"products", "product", "produits"}) {
        try {
            read.resources.push_back(co_await readResourcePages(LocalDatabase::instance(), QString::fromLatin1(name)));
        } catch (...) {
            continue; // an unreadable resource is skipped alone
        }
    }
    co_return read;
}

QCoro::Task<std::vector<Produit>> ProduitRepository::localProduitsOf(StoredRead stored)
{
    try {
        std::vector<Produit> products = _dedupeProduits(co_await storedProduitsOf(std::move(stored)));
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


ProduitRepository::StoredRow ProduitRepository::_storedRow(const LeanMovementReader::RawRow& raw, const Json& payload)
{
    StoredRow out;
    out.rowId = raw.rowId;
    out.listKey = raw.localId.value_or("") + "|" + raw.entityUuid.value_or("");
    Json columns = Json::object();
    const auto column = [&columns](const char* name, const std::optional<std::string>& value) {
        columns[name] = value ? Json(*value) : Json(nullptr);
    };
    column("sync_status", raw.syncStatus);
    column("entity_uuid", raw.entityUuid);
    column("server_id", raw.serverId);
    column("id", raw.localId);
    if (!listedRowShown(columns))
        return out;
    // A complete payload, nearly every row, is read as it is; the others are
    // completed on a copy, as the list completes them.
    std::optional<Json> completed;
    if (listedPayloadIncomplete(payload) || !hasPayloadText(payload, "produit_uuid")) {
        completed = payload;
        completeListedPayload(*completed, columns);
        if (!hasPayloadText(*completed, "produit_uuid")) {
            const Json* uuid = firstNonNull(columns, {"entity_uuid"});
            if (uuid == nullptr)
                uuid = firstNonNull(*completed, {"entity_uuid"});
            const std::string text = uuid != nullptr ? valueText(*uuid) : std::string();
            if (!text.empty())
                (*completed)["produit_uuid"] = text;
        }
    }
    // One unreadable row (a pulled `nom` that is no text) is left out
    // alone; the catalogue still lists every other product.
    try {
        out.produit = Produit::fromJson(completed ? *completed : payload);
    } catch (...) { // logged on the interface thread (unreadable)
        out.unreadable = toStd(currentExceptionMessage());
    }
    return out;
}

std::vector<Produit> ProduitRepository::_dedupeProduits(const std::vector<Produit>& products)
{
    std::vector<Produit> valid;
    std::copy_if(products.begin(), products.end(), std::back_inserter(valid), validUuid);
    const auto byUuid = [](const Produit& p) { return loweredKey(p.produitUuid()); };
    const std::vector<Produit> kept =
        keepOnePerKey(keepOnePerKey(valid, byUuid, _preferProduit), _businessKey, _preferProduit);
    // Each product's place is worked out once, not at every comparison.
    struct Place {
        std::int64_t rank;
        QString name;
        std::size_t index;
    };
    std::vector<Place> places;
    places.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        places.push_back({kept[i].id() < 1 ? std::int64_t(999999999) : kept[i].id(), toQt(kept[i].nom()).toLower(), i});
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.name < b.name;
    });
    std::vector<Produit> result;
    result.reserve(kept.size());
    for (const Place& place : places)
        result.push_back(kept[place.index]);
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
    co_return co_await localProduitsOf(co_await readLocalProduits());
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
