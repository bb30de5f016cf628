#pragma once

#include "models/local_account_state.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// Asks the owner of an unverified local account to confirm the e-mail
// address, with the provisioning status word and the two actions. The
// buttons are always enabled and never look busy: each press starts its own
// sequence, run by the screen.
class DashboardEmailBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardEmailBanner)

public:
    static constexpr const char* kPendingWord = "EMAIL_VERIFICATION_PENDING";

    DashboardEmailBanner(const LocalAccountState& account, const QString& provisioningStatus,
                         std::function<void()> onResend, std::function<void()> onVerified, QWidget* parent = nullptr);

    // Shown only for an account that exists and is not verified.
    static bool isWanted(const std::optional<LocalAccountState>& account);
    static QString chipText(const QString& provisioningStatus);
    static QString bodyText(const QString& email);
};
