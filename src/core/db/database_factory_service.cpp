#include "core/db/database_factory_service.h"

#include "core/db/local_database_schema.h"

#include "core/db/database_error.h"
#include "core/db/database_worker.h"
#include "core/db/entity_write_watch.h"
#include "core/db/product_write_watch.h"
#include "core/db/sqlite_connection.h"
#include "core/db/stock_movement_facts.h"
#include "core/utils/app_paths.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <mutex>

namespace {

bool isPlainFileNameByte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
        || byte == '@' || byte == '.' || byte == '_' || byte == '+' || byte == '-';
}

// An encoded id longer than this (in bytes; the encoding is ASCII) would give a
// name near the file system's limit of 255 bytes: only its first
// kKeptNamePartBytes are kept, followed by a digest of the id.
constexpr qsizetype kLongNamePartBytes = 200;
constexpr qsizetype kKeptNamePartBytes = 160;

QString fileNamePart(const QString& userId)
{
    const QByteArray utf8 = userId.toUtf8();
    const bool onlyDots = utf8 == "." || utf8 == "..";
    QString out;
    for (const char byte : utf8) {
        if (isPlainFileNameByte(byte) && !onlyDots)
            out += QLatin1Char(byte);
        else
            out += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

constexpr int kInlineCheckpointPages = 10000;

int userVersion(SqliteConnection& connection)
{
    const auto row = connection.queryFirst("PRAGMA user_version");
    return row ? static_cast<int>(row->front().get<qint64>()) : 0;
}

void configure(SqliteConnection& connection)
{
    const auto mode = connection.queryFirst("PRAGMA journal_mode=WAL");
    if (!mode || mode->front() != "wal")
        qWarning().noquote() << "DB_WAL_UNAVAILABLE:" << QString::fromStdString(connection.path());
    connection.execute("PRAGMA synchronous=FULL");
    // The worker copies the log into the file when the file is quiet
    // (DatabaseWorker::kIdleCheckpointDelay); a commit copies it only past this
    // size (about 40 MiB), which bounds the log when the file is never quiet.
    connection.execute("PRAGMA wal_autocheckpoint=" + std::to_string(kInlineCheckpointPages));
}

void bringToVersion(SqliteConnection& connection, const DatabaseFactoryService::OpenOptions& options)
{
    const int target = *options.version;
    if (userVersion(connection) == target)
        return;
    connection.execute("BEGIN EXCLUSIVE");
    try {
        // Read again: another process may have changed the file before the lock.
        const int current = userVersion(connection);
        if (current == 0 && options.onCreate)
            options.onCreate(connection, target);
        else if (current > 0 && current < target && options.onUpgrade)
            options.onUpgrade(connection, current, target);
        if (current != target)
            connection.execute("PRAGMA user_version = " + std::to_string(target));
        connection.execute("COMMIT");
    } catch (...) {
        // The file keeps its old content; the original error is what the caller needs.
        try {
            if (connection.inTransaction())
                connection.execute("ROLLBACK");
        } catch (...) {
            qWarning().noquote() << "DB_ROLLBACK_FAILED";
        }
        throw;
    }
}

} // namespace

void DatabaseFactoryService::ensureInitialized()
{
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        // Loading the library and opening one in-memory file proves the engine works.
        SqliteConnection::configureEngine();
        if (sqlite3_initialize() != SQLITE_OK) {
            qWarning().noquote() << "DB_ENGINE_INIT_FAILED";
            return;
        }
        sqlite3* probe = nullptr;
        if (sqlite3_open(":memory:", &probe) != SQLITE_OK)
            qWarning().noquote() << "DB_ENGINE_INIT_FAILED";
        sqlite3_close(probe);
    });
}

QString DatabaseFactoryService::databaseFileName(const QString& userId)
{
    if (userId.isEmpty())
        return QStringLiteral("ordamontex_local.db");
    QString part = fileNamePart(userId);
    if (part.size() > kLongNamePartBytes) {
        // Too long for the file system: a prefix that a person can still read,
        // and a digest of the whole id that keeps two long ids apart.
        qsizetype cut = kKeptNamePartBytes;
        if (part.at(cut - 1) == QLatin1Char('%'))
            cut -= 1;
        else if (part.at(cut - 2) == QLatin1Char('%'))
            cut -= 2;
        const QByteArray digest = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256).toHex();
        part = part.left(cut) + QLatin1Char('-') + QString::fromLatin1(digest.left(16));
    }
    return QStringLiteral("ordamontex_%1.db").arg(part);
}

QString DatabaseFactoryService::databasesDir()
{
    return QDir::cleanPath(QDir(AppPaths::dataDir()).filePath(QStringLiteral("databases")));
}

QString DatabaseFactoryService::getDatabaseFilePath(const QString& userId)
{
    ensureInitialized();
    const QString folder = databasesDir();
    QDir().mkpath(folder);
    // Owner-only before the first file is made in it, not after the first preferences write.
    for (const QString& dir : {AppPaths::dataDir(), folder})
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = QDir::cleanPath(QDir(folder).filePath(databaseFileName(userId)));
    if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        throw DatabaseError("DB_PATH_OUTSIDE_FOLDER", SQLITE_CANTOPEN);
    return path;
}

QCoro::Task<std::shared_ptr<DatabaseWorker>> DatabaseFactoryService::openDatabaseFile(QString path, OpenOptions options,
                                                                                      DatabaseWorkerHost& host)
{
    ensureInitialized();
    auto worker = DatabaseWorker::start(host, path);
    // Named before the co_await: g++ 12 destroys a capturing lambda written inside one twice.
    auto open = [file = path.toStdString(), options = std::move(options)](SqliteConnection& c) {
        try {
            c.open(file);
            configure(c);
            if (options.version)
                bringToVersion(c, options);
            LocalDatabaseSchema::addDerivedIndexes(c);
            ProductWriteWatch::install(c);
            EntityWriteWatch::install(c);
            StockMovementFacts::install(c);
        } catch (...) {
            c.close();
            throw;
        }
    };
    std::exception_ptr failure;
    try {
        co_await worker->submit(DatabaseJob::kConnectionLane, std::move(open));
    } catch (...) {
        // Rethrown below, once the worker is stopped.
        failure = std::current_exception();
    }
    if (failure) {
        worker->stop();
        std::rethrow_exception(failure);
    }
    co_return worker;
}
