/*
 * Keeps page payloads in the `trc_page_snapshots` table and judges whether a stored one may still
 * be used. A caller obtains a fingerprint of the resources behind a page, writes the payload with
 * it under a key, and later reads by that key with a newly obtained fingerprint; a mismatch reads
 * as absent. Methods that touch the table prepare it first, and database exceptions end as a log
 * entry plus a fallback result. The one piece of memory state, the remembered fingerprints, is
 * valid only for the `EntityWriteWatch` version it was read under.
 */
#include "core/cache/trc_stable_snapshot_store.h"

#include "core/cache/trc_page_snapshot_table.h"
#include "core/cache/trc_resource_stats.h"
#include "core/db/entity_write_watch.h"
#include "core/db/local_database.h"
#include "core/db/sql_args.h"
#include "core/logging/best_effort.h"
#include "core/platform/preferences_store.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"

#include <algorithm>
#include <stdexcept>

namespace {

// A null figure becomes "0", the same text that a resource without a statistics row gets, so both
// give equal fingerprints.
QString numberOf(const Json& value)
{
    return value.is_null() ? QStringLiteral("0") : TrcPageSnapshotTable::columnText(value);
}

// Keeps the order of the entries, so callers sort first. Base64 output is pure ASCII, which makes
// the Latin-1 conversion lossless.
QString encode(const QStringList& entries)
{
    return QString::fromLatin1(entries.join(QStringLiteral("||"))
                                   .toUtf8()
                                   .toBase64(QByteArray::Base64UrlEncoding));
}

// Makes the result independent of order, case, padding and repeats: " Sales ", "stock", "sales"
// and "" give "sales", "stock". The memo key and the fingerprint both rely on this.
QStringList normalisedNames(const QStringList& resources)
{
    QStringList names;
    for (const QString& resource : resources) {
        const QString name = resource.trimmed().toLower();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    names.sort();
    return names;
}

// Length of a text preference; 0 when absent, an error when of another type.
qsizetype cacheLength(const QString& key)
{
    const std::optional<Json> value = PreferencesStore::instance().rawValue(key);
    if (!value)
        return 0;
    if (!value->is_string())
        throw std::runtime_error("preference " + toStd(key) + " is not a text");
    // Counts the units of the converted Qt string, not the UTF-8 bytes of the stored text.
    return toQt(value->get<std::string>()).size();
}

// Fallback fingerprint built from the lengths of two preferences per name, not their contents.
// With 120 units in "sales_cache" and no "cached_sales", the entry is "sales:120:0".
QString preferenceFingerprint(const QStringList& names)
{
    QStringList entries;
    for (const QString& name : names)
        entries.append(QStringLiteral("%1:%2:%3")
                           .arg(name)
                           .arg(cacheLength(name + QStringLiteral("_cache")))
                           .arg(cacheLength(QStringLiteral("cached_") + name)));
    return encode(entries);
}

} // namespace

TrcStableSnapshotStore& TrcStableSnapshotStore::instance()
{
    return processInstance<TrcStableSnapshotStore>();
}

QCoro::Task<> TrcStableSnapshotStore::ensureReady()
{
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        co_await TrcPageSnapshotTable::prepare(db);
    } catch (const std::exception& e) {
        // A failed preparation does not stop the caller: it goes on to its own statement, whose
        // error is handled there.
        logSwallowedFailure("TRC_SNAPSHOT_TABLE_PREPARE_FAILED", e.what());
    }
}

QCoro::Task<> TrcStableSnapshotStore::writeJson(QString fingerprint, QString key, Json payload, bool confirmed,
                                                QString source)
{
    co_await writeJsonText(std::move(fingerprint), std::move(key), payload.dump(), confirmed, std::move(source));
}

QCoro::Task<> TrcStableSnapshotStore::writeJsonText(QString fingerprint, QString key, std::string payloadText,
                                                    bool confirmed, QString source)
{
    co_await ensureReady();
    const QString now = SyncTime::nowLocalIso();
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        // INSERT OR REPLACE drops the old row, so its verification time has to be fetched first
        // and written back. The lookup uses the key alone, so the time survives a change of
        // fingerprint.
        const std::optional<Json> row = co_await db.queryFirst(
            QStringLiteral("SELECT remote_verified_at FROM trc_page_snapshots WHERE snapshot_key = ? LIMIT 1"),
            sqlArgs(toStd(key)));
        Json verifiedAt = row ? row->at("remote_verified_at") : Json(nullptr);
        if (!verifiedAt.is_null() && !verifiedAt.is_string())
            verifiedAt = toStd(TrcPageSnapshotTable::columnText(verifiedAt));
        // Confirmation overrides the carried-over time. An unconfirmed first write leaves null,
        // and `shouldVerifyRemote` then goes by `generated_at`.
        if (confirmed)
            verifiedAt = toStd(now);
        co_await db.execute(QStringLiteral("INSERT OR REPLACE INTO trc_page_snapshots "
                                           "(snapshot_key, fingerprint, payload, source, generated_at, "
                                           "remote_verified_at, version) VALUES (?, ?, ?, ?, ?, ?, 1)"),
                            sqlArgs(toStd(key), toStd(fingerprint), std::move(payloadText), toStd(source), toStd(now),
                                    verifiedAt));
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_SNAPSHOT_WRITE_FAILED", e.what());
    }
}

QCoro::Task<std::optional<Json>> TrcStableSnapshotStore::readJson(QString fingerprint, QString key)
{
    const std::optional<std::string> text = co_await readJsonText(std::move(fingerprint), std::move(key));
    if (!text)
        co_return std::nullopt;
    Json decoded = parseJsonLenient(*text);
    // Only an object counts as a snapshot; an array or a plain value is reported as absent.
    if (!decoded.is_object())
        co_return std::nullopt;
    co_return decoded;
}

QCoro::Task<std::optional<std::string>> TrcStableSnapshotStore::readJsonText(QString fingerprint, QString key)
{
    co_await ensureReady();
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        // Both key and fingerprint must match, so a row written for older records is passed over,
        // not deleted; the next write to its key replaces it. The row is not const because its
        // text is moved out below.
        std::optional<Json> row =
            co_await db.queryFirst(QStringLiteral("SELECT payload FROM trc_page_snapshots "
                                                  "WHERE snapshot_key = ? AND fingerprint = ? LIMIT 1"),
                                   sqlArgs(toStd(key), toStd(fingerprint)));
        if (!row)
            co_return std::nullopt;
        Json& payload = row->at("payload");
        // Moved, not copied: a year's report is a hundred megabytes on the user-interface thread.
        std::string text = payload.is_string() ? std::move(payload.get_ref<std::string&>())
                                               : toStd(TrcPageSnapshotTable::columnText(payload));
        if (text.empty())
            co_return std::nullopt;
        co_return text;
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_SNAPSHOT_READ_FAILED", e.what());
    }
    co_return std::nullopt;
}

// Looks for a remembered text first, then builds one "resource|c|p|w|u" entry per resource from
// the statistics, sorts the entries and encodes them. For example, c 12, p 1 and w 40 for sales
// give "sales|12|1|40|" followed by u.
QCoro::Task<QString> TrcStableSnapshotStore::fingerprintForResources(QStringList resources)
{
    const QStringList names = normalisedNames(resources);
    // Nothing but blank names: the database is not asked. The word cannot equal an encoded
    // fingerprint, because padded Base64 has a length divisible by four and this has five letters.
    if (names.isEmpty())
        co_return QStringLiteral("empty");

    const QString memoKey = names.join(u',');
    // Read before the rows: a record written while they are counted makes the next call count again.
    const quint64 writeVersion = EntityWriteWatch::version();
    // An entry from another write version is ignored here and overwritten once the new text is
    // ready.
    if (const auto known = m_known.find(memoKey); known != m_known.end() && known->second.writeVersion == writeVersion)
        co_return QString(known->second.text);

    QStringList entries;
    bool failed = false;
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        co_await TrcPageSnapshotTable::prepare(db);
        // The figures a grouped count of the rows gives, kept up to date by the
        // file's triggers: a count would pass over a year of records at every
        // report or dashboard opened after a sale.
        std::vector<std::string> lowerNames;
        for (const QString& name : names)
            lowerNames.push_back(toStd(name));
        const std::vector<Json> rows = co_await TrcResourceStats::readExact(db, std::move(lowerNames));
        for (const Json& row : rows)
            entries.append(QStringList{TrcPageSnapshotTable::columnText(row.at("resource")), numberOf(row.at("c")),
                                       numberOf(row.at("p")), numberOf(row.at("w")),
                                       TrcPageSnapshotTable::columnText(row.at("u"))}
                               .join(u'|'));
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_SNAPSHOT_FINGERPRINT_FAILED", e.what());
        failed = true;
    }
    // The fallback text is not remembered, so the next call tries the database again. It runs
    // outside the try block, so an exception about a non-text preference reaches the caller.
    if (failed)
        co_return preferenceFingerprint(names);

    // A requested resource missing from the statistics still gets an entry, for example
    // "sales|0|0|0|", so its first record changes the text. The "|" in the head keeps "sale" from
    // matching an entry of "sales".
    for (const QString& name : names) {
        const QString head = name + u'|';
        const bool present =
            std::any_of(entries.cbegin(), entries.cend(), [&head](const QString& entry) { return entry.startsWith(head); });
        if (!present)
            entries.append(head + QStringLiteral("0|0|0|"));
    }
    // Sorted so that neither the order of the statistics rows nor the entries appended above
    // affect the text.
    entries.sort();
    QString text = encode(entries);
    m_known[memoKey] = KnownFingerprint{writeVersion, text};
    co_return text;
}

QCoro::Task<bool> TrcStableSnapshotStore::shouldVerifyRemote(QString key)
{
    co_await ensureReady();
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        const std::optional<Json> row = co_await db.queryFirst(
            QStringLiteral("SELECT remote_verified_at, generated_at FROM trc_page_snapshots "
                           "WHERE snapshot_key = ? LIMIT 1"),
            sqlArgs(toStd(key)));
        if (!row)
            co_return true;
        const Json& verified = row->at("remote_verified_at");
        // The time of the last server confirmation wins; a snapshot never confirmed is aged from
        // when it was written.
        const QString stamp = TrcPageSnapshotTable::columnText(verified.is_null() ? row->at("generated_at") : verified);
        if (stamp.isEmpty())
            co_return true;
        // A stamp that cannot be parsed gives no age, so the answer is to verify.
        const std::optional<QDateTime> at = SyncTime::safeParseUtc(stamp);
        if (!at)
            co_return true;
        const qint64 ageMs = at->msecsTo(Clock::instance().now());
        // The limit is inclusive: 299999 ms gives false, 300000 ms gives true. A stamp ahead of
        // the clock gives a negative age and therefore false.
        co_return ageMs >= std::chrono::duration_cast<std::chrono::milliseconds>(kRemoteVerifyDelay).count();
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_SNAPSHOT_VERIFY_READ_FAILED", e.what());
    }
    // Reached only after a caught exception; asking the server is the fallback when the age is
    // unknown.
    co_return true;
}

QCoro::Task<> TrcStableSnapshotStore::invalidateByPrefix(QString prefix)
{
    co_await ensureReady();
    try {
        const DbExecutor db = co_await LocalDatabase::instance().databaseSafely();
        // A LIKE pattern would read "_" and "%" in the prefix as wildcards and
        // ignore letter case; compare the key's head instead.
        co_await db.execute(QStringLiteral("DELETE FROM trc_page_snapshots "
                                           "WHERE substr(snapshot_key, 1, length(?)) = ?"),
                            sqlArgs(toStd(prefix), toStd(prefix)));
    } catch (const std::exception& e) {
        logSwallowedFailure("TRC_SNAPSHOT_INVALIDATE_FAILED", e.what());
    }
}
