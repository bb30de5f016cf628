/*
 * Reduces session state, server reach and queue count to one badge state and its French wording.
 * Nothing is stored: each call asks the shared objects again.
 */
#include "ui/connection_view.h"

#include "core/network/connection_state.h"
#include "core/platform/preferences_store.h"
#include "core/session/session_manager.h"
#include "core/sync/sync_notifier.h"
#include "core/utils/lookup_table.h"

ConnectionView::Kind ConnectionView::current(bool screenOnline)
{
    // Checked first, so an expired session shows even when the server is out of reach.
    if (sessionExpired())
        return Kind::sessionExpired;
    const ConnectionState::Reach reach = ConnectionState::instance().reach();
    // screenOnline counts only for an unknown reach; it cannot override a known failure.
    const bool reached
        = reach == ConnectionState::Reach::reachable || (reach == ConnectionState::Reach::unknown && screenOnline);
    if (!reached)
        return Kind::offline;
    return pendingCount() > 0 ? Kind::waiting : Kind::upToDate;
}

bool ConnectionView::sessionExpired()
{
    // For a guest, a stored "expired" status is ignored.
    if (SessionManager::isGuest())
        return false;
    return PreferencesStore::instance().getString(QStringLiteral("tiravend_remote_session_status"))
        == QStringLiteral("expired");
}

qint64 ConnectionView::pendingCount()
{
    return SyncCountsNotifier::instance().count("pending");
}

QString ConnectionView::sessionExpiredText(qint64 pending)
{
    // Only exactly 1 takes the singular; 0 reads "0 éléments".
    return pending == 1 ? QStringLiteral("Session expirée : reconnectez-vous pour envoyer 1 élément")
                        : QStringLiteral("Session expirée : reconnectez-vous pour envoyer %1 éléments").arg(pending);
}

QString ConnectionView::label(Kind kind)
{
    // Any other kind reads as offline.
    static constexpr std::array<std::pair<Kind, const char*>, 3> kLabels = {{
        {Kind::upToDate, "A jour"},
        {Kind::waiting, "Envoi en attente"},
        {Kind::sessionExpired, "Session expiree"},
    }};
    return QString::fromUtf8(lookup(kLabels, kind, "Hors ligne"));
}
