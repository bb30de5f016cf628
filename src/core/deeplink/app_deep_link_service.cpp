/*
 * Turns raw link text into at most one waiting reset-password link and offers it to the installed
 * opener until that reports success. handleRawLink parses and stores the link, then schedules one
 * queued flush plus a set of timed ones. Each flush does nothing while either the link or the
 * opener is missing, so the two may arrive in either order.
 */
#include "core/deeplink/app_deep_link_service.h"

#include "core/deeplink/deep_link_hand_over.h"
#include "core/deeplink/reset_password_link_parser.h"
#include "core/logging/best_effort.h"
#include "core/utils/clock_timer.h"
#include "core/utils/singleton_registry.h"

AppDeepLinkService::AppDeepLinkService()
{
    for (auto& timer : m_flushTimers) {
        timer = std::make_unique<ClockTimer>();
        connect(timer.get(), &ClockTimer::timeout, this, &AppDeepLinkService::flushPendingResetLink);
    }
}

AppDeepLinkService::~AppDeepLinkService() = default;

AppDeepLinkService& AppDeepLinkService::instance()
{
    return processInstance<AppDeepLinkService>();
}

void AppDeepLinkService::initialize(std::optional<QString> initialLink, DeepLinkHandOver* laterLinks)
{
    if (m_initialized)
        return;
    m_initialized = true;
    if (laterLinks != nullptr)
        connect(laterLinks, &DeepLinkHandOver::linkReceived, this, [this](const QString& link) { handleRawLink(link); });
    handleRawLink(initialLink);
}

bool AppDeepLinkService::handleRawLink(const std::optional<QString>& raw)
{
    const auto link = ResetPasswordLinkParser::parse(raw);
    if (!link || !link->isValid())
        return false;
    const QString key = link->key();
    // Checked before anything is stored, so a repeat of the last link answers true without
    // reopening it or restarting the timers.
    if (m_lastLinkKey == key)
        return true;
    m_lastLinkKey = key;
    m_pendingResetLink = link;
    openWhenNavigatorReady();
    return true;
}

void AppDeepLinkService::setResetLinkOpener(Opener opener)
{
    m_opener = std::move(opener);
}

void AppDeepLinkService::openWhenNavigatorReady()
{
    QMetaObject::invokeMethod(this, &AppDeepLinkService::flushPendingResetLink, Qt::QueuedConnection);
    // Counted from the link's arrival: a newer link restarts them.
    for (std::size_t i = 0; i < kFlushDelays.size(); ++i)
        m_flushTimers[i]->start(kFlushDelays[i]);
}

void AppDeepLinkService::flushPendingResetLink()
{
    if (!m_pendingResetLink || !m_opener)
        return;
    // The link is taken out before the opener runs, so a value found in the member afterwards can
    // only be a newer link that arrived during the call.
    const ResetPasswordDeepLink link = *m_pendingResetLink;
    m_pendingResetLink.reset();
    bool opened = false;
    const Opener opener = m_opener;
    runBestEffort("DEEP_LINK_OPEN_FAILED", [&] { opened = opener(link); });
    // Not shown yet: keep it for the next try, unless a newer link arrived meanwhile.
    if (!opened && !m_pendingResetLink)
        m_pendingResetLink = link;
}
