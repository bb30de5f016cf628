/*
 * Finds a product's canonical UUID in two stages: the keys written in the payload, then the stored
 * products. Each stage's answer passes through the product alias map, and a stage that throws
 * hands over to the next one. Exceptions are thus the ordinary signal between the stages, and a
 * caller sees one only when both have failed. Along the way the code records which source
 * answered, either in the log or in the caller's list.
 */
#include "core/sync/product_key_resolver.h"

#include "core/db/product_key_store.h"
#include "core/logging/sync_file_logger.h"
#include "core/sync/product_uuid_alias_service.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <exception>
#include <optional>
#include <stdexcept>

namespace {

// Serves both as the exception's message and as the logged error, so the two can be matched.
constexpr const char* kUnresolved = "unresolved_product_key";

// A payload that is not an object is logged as plain text, so the record still shows what was
// received.
Json sampleOf(const Json& payload)
{
    return payload.is_object() ? payload : Json(valueText(payload));
}

void logUnresolved(const char* source, const char* sampleKey, const Json& payload, const std::string& error)
{
    SyncFileLogger::logFailure({{"event", "UNRESOLVED_PRODUCT_KEY"},
                                {"source", source},
                                {sampleKey, sampleOf(payload)},
                                {"error", error},
                                {"timestamp", toStd(SyncTime::nowLocalIso())}});
}

void logEvent(const char* event, const char* source, const char* keyName, Json key, const QString& uuid)
{
    Json record = {{"event", event}, {"source", source}};
    // With no key name, `key` is ignored and the record holds just the source and the UUID.
    if (keyName != nullptr)
        record[keyName] = std::move(key);
    record["uuid"] = toStd(uuid);
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    SyncFileLogger::logFailure(record);
}

void noteSource(ProductKeyResolver::ResolutionSources* sources, const char* source, const QString& uuid)
{
    if (sources == nullptr) {
        logEvent("UUID_RESOLUTION_SOURCE", source, nullptr, nullptr, uuid);
        return;
    }
    // A caller may pass a fresh null value; it becomes a list at the first note, and any other
    // non-list content is replaced.
    if (!sources->is_array())
        *sources = Json::array();
    sources->push_back({{"source", source}, {"uuid", toStd(uuid)}});
}

std::string errorText(const std::exception_ptr& error)
{
    // An exception_ptr gives no access to its message, so it is thrown again here and caught by
    // type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) { // the text goes into the caller's log record
        return caught.what();
    } catch (...) { // the text goes into the caller's log record
        return "unknown error";
    }
}

} // namespace

QCoro::Task<QString> ProductKeyResolver::resolveCanonicalProductUuid(Json payload, DbTxn* txn,
                                                                    ResolutionSources* sources)
{
    co_return co_await resolveProductUuid(std::move(payload), txn, sources);
}

QString ProductKeyResolver::resolveCanonicalSync(const Json& payload)
{
    const QString uuid = ProductKeyStore::extractCanonicalUuid(payload);
    if (!uuid.isEmpty())
        return uuid;
    logUnresolved("sync", "product_sample", payload, kUnresolved);
    throw std::runtime_error(kUnresolved);
}

QCoro::Task<QString> ProductKeyResolver::resolveCanonicalAsync(Json payload, DbTxn* txn)
{
    try {
        // An answer found here ends the call without a database read. On a throw the handler only
        // falls through, because C++ does not allow `co_await` inside a catch block and the lookup
        // has to await.
        co_return resolveCanonicalSync(payload);
    } catch (const std::exception&) {
        // Not named explicitly: look the product up.
    }
    std::exception_ptr lookupError;
    try {
        if (payload.is_object()) {
            // A product id that matches no stored product is not final: control goes on to the
            // client UUID below.
            if (const auto productId = ProductKeyStore::extractProductId(payload)) {
                const QString uuid = co_await ProductKeyStore::productUuidById(*productId, txn);
                if (!uuid.isEmpty()) {
                    logEvent("CANONICAL_UUID_SELECTED", "db_product_id", "product_id", *productId, uuid);
                    co_return uuid;
                }
            }
            const QString clientUuid = ProductKeyStore::extractClientUuid(payload);
            if (!clientUuid.isEmpty()) {
                const QString uuid = co_await ProductKeyStore::productUuidByClientUuid(clientUuid, txn);
                if (!uuid.isEmpty()) {
                    logEvent("CANONICAL_UUID_SELECTED", "db_client_uuid", "client_uuid", toStd(clientUuid), uuid);
                    co_return uuid;
                }
            }
        }
    } catch (...) { // logged just below, then refused
        lookupError = std::current_exception();
    }
    // Only a lookup that failed with an error is logged here. One that simply finds nothing goes
    // straight to the throw.
    if (lookupError)
        logUnresolved("async", "product_sample", payload, errorText(lookupError));
    throw std::runtime_error(kUnresolved);
}

QCoro::Task<QString> ProductKeyResolver::resolveProductUuid(Json payload, DbTxn* txn, ResolutionSources* sources)
{
    std::optional<QString> named;
    try {
        named = resolveCanonicalSync(payload);
    } catch (const std::exception&) {
        // Left to the lookup stage.
    }
    if (named) {
        noteSource(sources, "sync", *named);
        std::optional<QString> canonical;
        try {
            // If the alias map cannot be consulted, `canonical` stays empty and the UUID is not
            // returned as it is, since it might belong to a folded duplicate.
            canonical = co_await ProductUuidAliasService::instance().resolveAlias(*named, txn);
        } catch (const std::exception&) {
            // Left to the lookup stage.
        }
        if (canonical)
            co_return *canonical;
    }

    std::optional<QString> found;
    try {
        // `payload` is copied, not moved, because the refusal below still logs it. The callee
        // tries the explicit keys again first, so a named UUID whose alias step failed above gets
        // a second attempt here.
        found = (co_await resolveCanonicalAsync(payload, txn)).toLower();
    } catch (const std::exception&) {
        // Refused below.
    }
    if (found && !found->isEmpty()) {
        // After a failed alias step this adds a second entry, so one resolution can leave both
        // "sync" and "db" in the caller's list.
        noteSource(sources, "db", *found);
        std::optional<QString> canonical;
        try {
            canonical = co_await ProductUuidAliasService::instance().resolveAlias(*found, txn);
        } catch (const std::exception&) {
            // Refused below.
        }
        if (canonical)
            co_return *canonical;
    }
    logUnresolved("resolveProductUuid", "movement_sample", payload, kUnresolved);
    throw std::runtime_error(kUnresolved);
}
