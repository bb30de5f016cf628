#pragma once

#include "core/deeplink/reset_password_deep_link.h"

#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class DeepLinkHandOver;

// Receives the links the program is opened with, keeps the reset-password
// ones, and opens the reset-password screen as soon as the shell can show it.
// A link is opened once per run; a newer link replaces one still waiting.
class AppDeepLinkService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDeepLinkService)

public:
    // Tries after the next event-loop turn, then at these times after the link arrived.
    static constexpr std::array<std::chrono::milliseconds, 3> kFlushDelays{
        std::chrono::milliseconds(600), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};

    // Shows the reset-password screen alone with the link's token and e-mail;
    // answers whether it did (false while there is no root stack).
    using Opener = std::function<bool(const ResetPasswordDeepLink& link)>;

    AppDeepLinkService();
    ~AppDeepLinkService() override;
    static AppDeepLinkService& instance();

    // Handles the link the program was started with, and from then on the
    // links that later starts hand over. Only the first call does anything.
    void initialize(std::optional<QString> initialLink = std::nullopt, DeepLinkHandOver* laterLinks = nullptr);
    // True for a valid reset-password link (opened now, waiting, or the same as the last one).
    bool handleRawLink(const std::optional<QString>& raw);

    void setResetLinkOpener(Opener opener);

    bool initialized() const { return m_initialized; }
    const std::optional<QString>& lastLinkKey() const { return m_lastLinkKey; }
    const std::optional<ResetPasswordDeepLink>& pendingResetLink() const { return m_pendingResetLink; }

private:
    void openWhenNavigatorReady();
    void flushPendingResetLink();

    bool m_initialized = false;
    std::optional<QString> m_lastLinkKey;
    std::optional<ResetPasswordDeepLink> m_pendingResetLink;
    Opener m_opener;
    std::array<std::unique_ptr<ClockTimer>, kFlushDelays.size()> m_flushTimers;
};
