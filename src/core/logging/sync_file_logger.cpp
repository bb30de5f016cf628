/*
 * Appends failure records as JSON lines to one file per local day. logFailures stamps a batch with
 * a single time, has lineOf add the derived keys to each record, and passes the joined text to
 * appendLine, which guards the shared open file with a mutex and runs pruneOldFiles whenever it
 * opens one. Failures on the way end as console warnings instead of reaching the caller.
 */
#include "core/logging/sync_file_logger.h"

#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace {

// First non-null among candidates; null when none.
Json firstOf(std::initializer_list<const Json*> candidates)
{
    for (const Json* candidate : candidates) {
        if (candidate != nullptr && !candidate->is_null())
            return *candidate;
    }
    return nullptr;
}

const Json* member(const Json& map, const char* key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

void deriveFromItem(Json& record)
{
    const Json* item = member(record, "item");
    if (!isAbsent(record, "sync_id") || item == nullptr || !item->is_object())
        return;
    const Json* payload = member(*item, "payload");
    const Json* payloadUuid = payload != nullptr && payload->is_object() ? member(*payload, "entity_uuid") : nullptr;
    // All four values are copied out before the first write, as the lookups read from `record`
    // itself. The record's own value comes before the item's: with item {"id": 7, "retries": 2}
    // and no retry_count, sync_id becomes 7 and retry_count 2.
    Json syncId = firstOf({member(*item, "id"), member(*item, "sync_id")});
    Json entityUuid = firstOf({member(record, "entity_uuid"), member(*item, "local_id"), member(*item, "entity_uuid"), payloadUuid});
    Json retryCount = firstOf({member(record, "retry_count"), member(*item, "retries"), member(*item, "retry_count")});
    Json status = firstOf({member(record, "status"), member(*item, "status")});
    record["sync_id"] = std::move(syncId);
    record["entity_uuid"] = std::move(entityUuid);
    record["retry_count"] = std::move(retryCount);
    record["status"] = std::move(status);
}

void deriveFromPayload(Json& record)
{
    const Json* payload = member(record, "payload");
    // Runs after deriveFromItem, so an entity_uuid found in the item is kept.
    if (!isAbsent(record, "entity_uuid") || payload == nullptr || !payload->is_object())
        return;
    const Json* found = firstNonNull(*payload, {"client_uuid", "produit_uuid", "caisse_uuid", "sale_uuid",
                                                "mouvement_uuid", "depense_uuid", "depense_categorie_uuid", "entity_uuid"});
    record["entity_uuid"] = found != nullptr ? *found : Json(nullptr);
}

void deriveDuration(Json& record)
{
    if (!isAbsent(record, "duration_ms"))
        return;
    const Json* started = member(record, "started_at");
    const Json* ended = member(record, "ended_at");
    if (started == nullptr || ended == nullptr)
        return;
    const auto start = SyncTime::safeParseUtc(toQt(valueText(*started)));
    const auto end = SyncTime::safeParseUtc(toQt(valueText(*ended)));
    if (!start || !end)
        return;
    // From 10:00:00.000 to 10:00:01.250 gives 1250; an end before the start gives a negative
    // number.
    record["duration_ms"] = start->msecsTo(*end);
}

QString logFileFor(const QString& localIso)
{
    return QDir(SyncFileLogger::logDir()).filePath(localIso.section(u'T', 0, 0) + QStringLiteral(".jsonl"));
}

// Records come in bursts (a repair or a pull logs several per record), so the
// day's file stays open between them. It is opened again when the day or the
// data folder changes, or when the file was removed meanwhile.
void appendLine(const QString& path, const std::string& text)
{
    static std::mutex mutex;
    static std::unique_ptr<QFile> open;
    const std::lock_guard lock(mutex);
    if (!open || open->fileName() != path || !QFileInfo::exists(path)) {
        open.reset();
        const QString dir = QFileInfo(path).path();
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create " + toStd(dir));
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
            throw std::runtime_error(toStd(file->errorString()));
        open = std::move(file);
        SyncFileLogger::pruneOldFiles(QFileInfo(path).fileName());
    }
    // A short write counts as a failure, and flush() hands the lines on at once instead of leaving
    // them in QFile's buffer.
    const bool written = open->write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size())
        && open->flush();
    if (!written) {
        // The text is copied before reset() destroys the file; with no handle left, the next call
        // opens anew.
        const std::string error = toStd(open->errorString());
        open.reset();
        throw std::runtime_error(error);
    }
}

// The line of `record` logged at `loggedAt`, with the keys derived from it.
std::string lineOf(const Json& record, const std::string& loggedAt)
{
    Json line = record.is_object() ? record : Json::object();
    // Replaces a logged_at the record brought along; a record that is not an object ends up with
    // this key alone.
    line["logged_at"] = loggedAt;
    try {
        deriveFromItem(line);
        deriveFromPayload(line);
    } catch (const std::exception&) {
        // The event is still written with the keys derived so far.
    }
    try {
        deriveDuration(line);
    } catch (const std::exception&) {
        // The event is still written, without its duration; this is the log itself.
    }
    // Invalid UTF-8 is replaced instead of throwing, and line breaks inside strings are escaped,
    // so each record stays on one line.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace

QString SyncFileLogger::logDir()
{
    return QDir(AppPaths::dataDir()).filePath(QStringLiteral("sync_logs"));
}

QString SyncFileLogger::currentLogFile()
{
    return logFileFor(SyncTime::nowLocalIso());
}

void SyncFileLogger::logFailure(const Json& record)
{
    logFailures(std::span<const Json>(&record, 1));
}

void SyncFileLogger::logFailures(std::span<const Json> records)
{
    try {
        // One time serves both the stamp and the file name, so a batch logged around midnight
        // stays in one file.
        const QString now = SyncTime::nowLocalIso();
        const std::string loggedAt = toStd(now);
        // A large burst is written out a chunk of lines per task of the
        // thread pool, the chunks then joined in order.
        static constexpr std::size_t kChunk = 1024;
        // Rounds up: 2500 records give (2500 + 1023) / 1024 = 3 chunks, and no records give 0.
        std::vector<std::string> chunks((records.size() + kChunk - 1) / kChunk);
        const auto writeChunk = [&chunks, &records, &loggedAt](std::string& lines) {
            // The element's place in the vector tells which records are its own: with 2500 records
            // the third chunk starts at 2048 and takes min(1024, 452) = 452. Each task writes only
            // its own string, so no lock is needed.
            const auto first = static_cast<std::size_t>(&lines - chunks.data()) * kChunk;
            for (const Json& record : records.subspan(first, std::min(kChunk, records.size() - first))) {
                // Caught per record, so one that fails costs its own line and not the rest of the
                // chunk.
                try {
                    lines += lineOf(record, loggedAt);
                } catch (const std::exception& error) {
                    qWarning().noquote() << "SYNC_LOGGER_ERROR:" << error.what();
                }
            }
        };
        if (chunks.size() > 1)
            QtConcurrent::blockingMap(chunks, writeChunk);
        else if (!chunks.empty())
            writeChunk(chunks.front());
        std::string text;
        for (std::string& lines : chunks)
            text += lines;
        if (!text.empty())
            appendLine(logFileFor(now), text);
    } catch (const std::exception& error) {
        qWarning().noquote() << "SYNC_LOGGER_ERROR:" << error.what();
    } catch (...) {
        qWarning().noquote() << "SYNC_LOGGER_ERROR: unknown error";
    }
}

void SyncFileLogger::pruneOldFiles(const QString& today)
{
    QDir dir(logDir());
    // Oldest first: the names are dates.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
    const QDate todayDate = QDate::fromString(today.section(u'.', 0, 0), Qt::ISODate);
    qint64 total = 0;
    for (const QFileInfo& file : files)
        total += file.size();
    for (const QFileInfo& file : files) {
        // Today's file is kept even over the size cap, though its bytes count in the total.
        if (file.fileName() == today)
            continue;
        const QDate date = QDate::fromString(file.completeBaseName(), Qt::ISODate);
        // A file exactly kKeepDays old stays. A name that is no date never expires, but the size
        // cap can still remove it.
        const bool expired = date.isValid() && todayDate.isValid() && date.daysTo(todayDate) > kKeepDays;
        if (!expired && total <= kMaxTotalBytes)
            continue;
        if (QFile::remove(file.absoluteFilePath()))
            total -= file.size();
    }
}
