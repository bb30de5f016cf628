/*
 * Condenses the state of the entity table and the outgoing queue into one text, and hands back the
 * stored dashboard payload only while the text saved with it equals the current one. A read first
 * computes that text, then prepares and queries the snapshot table; the preferences are consulted
 * only when that database step throws. Constructing the store also registers the unrestricted
 * computation with the data-changed broadcast.
 */
#include "core/cache/trc_global_page_snapshot_store.h"

#include "core/cache/trc_page_snapshot_table.h"
#include "core/cache/trc_resource_stats.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/sync/data_changed_broadcast.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"

namespace {

// A null, as MAX gives over no rows, becomes the fallback; a number becomes its JSON text, so the
// field is a string whatever the column held.
Json textOr(const Json& value, const char* fallback)
{
    return value.is_null() ? Json(fallback) : Json(toStd(TrcPageSnapshotTable::columnText(value)));
}

// Anything but an integer counts as 0, a floating-point number included.
Json integerOr0(const Json& value)
{
    return value.is_number_integer() ? value : Json(0);
}

// Looks the store up when it runs, not when it is registered, so the constructor can pass this
// address before the instance is complete.
QCoro::Task<QString> dataChangedFingerprint()
{
    co_return co_await TrcGlobalPageSnapshotStore::instance().computeGlobalFingerprint();
}

} // namespace

TrcGlobalPageSnapshotStore::TrcGlobalPageSnapshotStore()
{
    DataChangedBroadcast::instance().setFingerprintSource(&dataChangedFingerprint);
}

TrcGlobalPageSnapshotStore& TrcGlobalPageSnapshotStore::instance()
{
    return processInstance<TrcGlobalPageSnapshotStore>();
}

QString TrcGlobalPageSnapshotStore::clockFallback()
{
    const QDateTime now = Clock::instance().now().toLocalTime();
    // Integer division groups the minutes: 14:35 to 14:39 all end in "14-7", and 14:40 gives
    // "14-8". The prefix keeps this text from ever equalling a computed one, which is a JSON
    // object.
    return QStringLiteral("fallback:%1-%2-%3-%4-%5")
        .arg(now.date().year())
        .arg(now.date().month())
        .arg(now.date().day())
        .arg(now.time().hour())
        .arg(now.time().minute() / 5);
}

QCoro::Task<QString> TrcGlobalPageSnapshotStore::computeGlobalFingerprint(QStringList resources)
{
    QString result;
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        co_await TrcPageSnapshotTable::prepare(db);

        std::vector<std::string> keys;
        for (const QString& resource : resources)
            keys.push_back(toStd(resource.trimmed().toLower()));
        // Kept by the file's own triggers; counted from the rows only when
        // that table cannot be made or read.
        std::vector<Json> rows;
        // co_await is not allowed inside a catch handler, so the handler only sets this flag and
        // the recount runs after it.
        bool counted = false;
        try {
            rows = co_await TrcResourceStats::read(db, keys);
        } catch (const std::exception& e) {
            logSwallowedFailure("TRC_RESOURCE_STATS_FAILED", e.what());
            counted = true;
        }
        // The read above got a copy of the keys, so they are still intact and can be moved now. If
        // this count throws as well, the outer handler answers with the clock text.
        if (counted)
            rows = co_await TrcResourceStats::count(db, std::move(keys));
        // Three single aggregates: the two maxima are read from the ends of
        // their indexes instead of one pass over every queue row.
        const std::optional<Json> queueCount = co_await db.queryFirst(QStringLiteral("SELECT COUNT(*) AS c FROM sync_queue"));
        const std::optional<Json> queueUpdated =
            co_await db.queryFirst(QStringLiteral("SELECT MAX(updated_at) AS u FROM sync_queue"));
        const std::optional<Json> queueStatus = co_await db.queryFirst(QStringLiteral("SELECT MAX(status) AS s FROM sync_queue"));

        // Both sources order their rows by resource, so unchanged figures always give the same
        // text. The pending count and version sum are not part of it.
        Json perResource = Json::array();
        for (const Json& row : rows)
            perResource.push_back({{"resource", textOr(row.at("resource"), "")},
                                   {"c", integerOr0(row.at("c"))},
                                   {"u", textOr(row.at("u"), "")},
                                   {"s", textOr(row.at("s"), "")},
                                   {"v", integerOr0(row.at("v"))}});
        // An aggregate without GROUP BY returns a row even for an empty table, so an empty queue
        // gives c 0 with u and s empty. The s value is the status that sorts last, not that of the
        // newest row.
        Json queueRow = {{"c", queueCount ? integerOr0(queueCount->at("c")) : Json(0)},
                         {"u", queueUpdated ? textOr(queueUpdated->at("u"), "") : Json("")},
                         {"s", queueStatus ? textOr(queueStatus->at("s"), "") : Json("")}};
        result = toQt(Json{{"resources", perResource}, {"queue", Json::array({queueRow})}}.dump());
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_GLOBAL_FINGERPRINT_FAILED", e.what());
        result = clockFallback();
    }
    co_return result;
}

QCoro::Task<std::optional<Json>> TrcGlobalPageSnapshotStore::readSnapshot(QStringList resources)
{
    // This call handles its own database errors, so after a failure the lookup continues with the
    // clock text.
    const QString fingerprint = co_await computeGlobalFingerprint(std::move(resources));
    bool tableFailed = false;
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        co_await TrcPageSnapshotTable::prepare(db);
        const std::optional<Json> row = co_await db.queryFirst(
            QStringLiteral("SELECT fingerprint, payload FROM trc_page_snapshots WHERE snapshot_key = ? LIMIT 1"),
            sqlArgs(std::string(kDashboardKey)));
        // A missing or outdated row ends the read here, without trying the preferences.
        if (!row || TrcPageSnapshotTable::columnText(row->at("fingerprint")) != fingerprint)
            co_return std::nullopt;
        const QString payload = TrcPageSnapshotTable::columnText(row->at("payload"));
        if (payload.isEmpty())
            co_return std::nullopt;
        Json decoded = parseJsonLenient(toStd(payload));
        if (!decoded.is_object())
            co_return std::nullopt;
        co_return decoded;
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_GLOBAL_SNAPSHOT_READ_FAILED", e.what());
        tableFailed = true;
    }
    if (!tableFailed)
        co_return std::nullopt;

    const QString key = QStringLiteral("trc_page_snapshot_") + QString::fromLatin1(kDashboardKey);
    const PreferencesStore& prefs = PreferencesStore::instance();
    const std::optional<QString> payload = prefs.getString(key);
    // An absent fingerprint preference is an empty optional, which differs from every text, so it
    // counts as a mismatch.
    if (!payload || prefs.getString(key + QStringLiteral("_fp")) != fingerprint)
        co_return std::nullopt;
    Json decoded = parseJsonChecked(toStd(*payload));
    if (!decoded.is_object())
        co_return std::nullopt;
    co_return decoded;
}
