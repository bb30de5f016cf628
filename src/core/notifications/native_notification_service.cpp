/*
 * Passes notices on to the installed desktop notifier, if there is one. showSyncError and
 * showLoginSuccess only compose French text and hand it to showNotification, which initialises the
 * notifier when needed, draws an id if none came with the call, and then shows the notice. While
 * no notifier is available, calls end quietly and only the first of them leaves a log line.
 */
#include "core/notifications/native_notification_service.h"

#include "core/logging/sync_file_logger.h"
#include "core/notifications/notification_service.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/text_clip.h"
#include "core/values/sync_time.h"

namespace {
constexpr int kMaxBodyLength = 180;
} // namespace

NativeNotificationService& NativeNotificationService::instance()
{
    return processInstance<NativeNotificationService>();
}

void NativeNotificationService::setDesktopNotifier(std::unique_ptr<DesktopNotifier> notifier)
{
    m_notifier = std::move(notifier);
    // A new notifier has not been prepared yet, so the next call must initialise it even if the
    // old one was ready.
    m_initialized = false;
}

void NativeNotificationService::initialize()
{
    if (m_initialized)
        return;
    if (m_notifier == nullptr || !m_notifier->isAvailable())
        return;
    m_notifier->initialize();
    m_initialized = true;
}

QCoro::Task<> NativeNotificationService::showNotification(std::optional<qint64> notificationId, QString title,
                                                          QString body, NotificationChannel channel)
{
    initialize();
    if (!m_initialized) {
        if (!m_unavailableLogged) {
            m_unavailableLogged = true;
            SyncFileLogger::logFailure(
                {{"event", "DESKTOP_NOTIFICATIONS_UNAVAILABLE"}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
        }
        co_return;
    }
    const qint64 id = notificationId ? *notificationId : co_await NotificationService::instance().nextNotificationId();
    if (m_notifier == nullptr)
        co_return; // uninstalled while the id was drawn
    m_notifier->show(id, title, body, channel);
}

QCoro::Task<> NativeNotificationService::showSyncError(QString message)
{
    QString body = clipText(message, kMaxBodyLength);
    // An error without text would otherwise show a notice with an empty body.
    if (body.isEmpty())
        body = QStringLiteral("Une erreur est survenue lors de la synchronisation.");
    co_await showNotification(std::nullopt, QStringLiteral("Erreur de synchronisation"), body);
}

QCoro::Task<> NativeNotificationService::showLoginSuccess(QString email)
{
    co_await showNotification(std::nullopt, QStringLiteral("Connexion reussie"), QStringLiteral("Bienvenue ") + email);
}
