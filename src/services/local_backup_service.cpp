#include "services/local_backup_service.h"

#include "core/db/local_database.h"
#include "core/logging/best_effort.h"
#include "core/logging/sync_file_logger.h"
#include "core/platform/file_dialogs.h"
#include "core/platform/preferences_store.h"
#include "core/rebuild/cache_warmup.h"
#include "core/utils/app_paths.h"
#include "core/utils/clock.h"
#include "core/utils/singleton_registry.h"
#include "core/values/sync_time.h"
#include "services/real_flow_recovery_service.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

struct DepthExceeded {};

struct ReadResult {
    Json document;
    std::optional<std::string> error;
};

// Reads and parses a chosen file, off the user-interface thread: a backup can
// be large. Errors are returned as text, since a future carries no exception of ours.
ReadResult readBackupFile(const QString& path)
{
    ReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = toStd(file.errorString());
        return result;
    }
    if (file.size() > LocalBackupService::kMaxBackupFileBytes) {
        result.error = LocalBackupService::kNotABackupMessage;
        return result;
    }
    const QByteArray bytes = file.read(LocalBackupService::kMaxBackupFileBytes + 1);
    if (bytes.size() > LocalBackupService::kMaxBackupFileBytes) {
        result.error = LocalBackupService::kNotABackupMessage;
        return result;
    }
    // The file comes from anywhere: its nesting is capped before anything walks it.
    const Json::parser_callback_t capDepth = [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth)
            throw DepthExceeded();
        return true;
    };
    try {
        // The parser also refuses text that is not valid UTF-8.
        result.document = Json::parse(bytes.constBegin(), bytes.constEnd(), capDepth);
    } catch (const DepthExceeded&) { // the caller shows the error
        result.error = LocalBackupService::kNotABackupMessage;
    } catch (const std::exception& error) { // the caller shows the error
        result.error = error.what();
    }
    return result;
}

// Writes the whole text, readable by the owner only, or leaves any file already
// at `path` as it was.
bool writeText(const QString& path, const QByteArray& text, QString* error)
{
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QSaveFile file(path);
    // Set on the file being written, so the text is never readable by others, and again once in place.
    if (file.open(QIODevice::WriteOnly) && file.setPermissions(ownerOnly) && file.write(text) == text.size()
        && file.commit()) {
        QFile::setPermissions(path, ownerOnly);
        return true;
    }
    *error = file.errorString();
    return false;
}

// `name` in `folder`, or with " (2)", " (3)", ... before its extension when
// taken: an earlier backup is never replaced without the user choosing it.
QString freePath(const QDir& folder, const QString& name)
{
    const QFileInfo info(name);
    QString candidate = folder.filePath(name);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder.filePath(QStringLiteral("%1 (%2).%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    return candidate;
}

void logSaveFallback(const std::string& reason)
{
    Json record = Json::object();
    record["event"] = "LOCAL_BACKUP_SAVE_FALLBACK";
    record["error"] = reason;
    record["timestamp"] = toStd(SyncTime::nowLocalIso());
    SyncFileLogger::logFailure(record);
}

} // namespace

LocalBackupService& LocalBackupService::instance()
{
    return processInstance<LocalBackupService>();
}

QString LocalBackupService::_timestamp()
{
    const QDateTime now = Clock::instance().now().toLocalTime();
    return QString::number(now.date().year()) + now.toString(QStringLiteral("MMdd_HHmm"));
}

QString LocalBackupService::defaultFileName()
{
    return QStringLiteral("tiravend_sauvegarde_") + _timestamp() + QStringLiteral(".json");
}

QCoro::Task<std::optional<QString>> LocalBackupService::exportToJsonFile()
{
    // The document is taken before any dialog opens. Text that is not valid
    // UTF-8 in a stored value is written as U+FFFD rather than losing the backup.
    const Json document = co_await LocalDatabase::instance().backupDocument().exportLocalBackup();
    const QByteArray text = QByteArray::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace));
    const QString name = defaultFileName();

    bool dialogFailed = false;
    std::optional<QString> chosen;
    try {
        chosen = co_await FileDialogs::installed().saveFile(QString::fromUtf8(kSaveDialogTitle), name,
                                                            QStringLiteral("json"));
    } catch (const std::exception& error) { // logged here; the backup then goes to the default folder
        logSaveFallback(error.what());
        dialogFailed = true;
    }
    // Cancelled: the user wants no file.
    if (!dialogFailed && (!chosen || chosen->trimmed().isEmpty()))
        co_return std::nullopt;
    if (chosen && !chosen->trimmed().isEmpty()) {
        QString error;
        if (writeText(*chosen, text, &error))
            co_return chosen;
        logSaveFallback(toStd(error));
    }

    const QDir documents(AppPaths::documentsDir());
    documents.mkpath(QStringLiteral("."));
    const QString fallback = QDir::toNativeSeparators(freePath(documents, name));
    QString error;
    if (!writeText(fallback, text, &error))
        throw std::runtime_error(toStd(error));
    co_return fallback;
}

QCoro::Task<LocalBackupDocument::RestoreOutcome> LocalBackupService::restoreFromJsonFile()
{
    const std::optional<QString> path = co_await FileDialogs::installed().openFile(QStringLiteral("json"));
    if (!path || path->isEmpty())
        throw std::runtime_error(kNoFileChosenMessage);

    QFuture<ReadResult> reading = QtConcurrent::run(&readBackupFile, *path);
    ReadResult loaded = co_await reading;
    if (loaded.error)
        throw std::runtime_error(*loaded.error);
    if (!loaded.document.is_object())
        throw std::runtime_error(kNotABackupMessage);
    const LocalBackupDocument::RestoreOutcome outcome =
        co_await LocalDatabase::instance().backupDocument().restoreLocalBackup(std::move(loaded.document));

    // The file holds what it held: the next pull starts from nothing and brings
    // the server's records again, and the lists in memory are read anew.
    runBestEffort("LOCAL_BACKUP_CURSOR_RESET_FAILED", [] {
        for (const QString& key : RealFlowRecoveryService::pullCursorKeys())
            PreferencesStore::instance().remove(key);
    });
    co_await runBestEffortAsync("LOCAL_BACKUP_CACHE_REFRESH_FAILED", [] { return CacheWarmup::warmCaches(); });
    co_return outcome;
}
