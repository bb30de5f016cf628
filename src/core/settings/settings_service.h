#pragma once

#include "core/settings/admin_code_error.h"
#include "core/settings/facturation_settings.h"
#include "core/settings/theme_mode.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>


// The user's settings: theme, display currency and invoice header. Loaded once
// from the preferences, published as values with change signals, stored again
// on every change, and mirrored with the back office. Settings work offline: a
// change applies and is stored first; the push to the server is best effort,
// but an unconfirmed push is remembered (across restarts) and retried before
// the next refresh, so the server's older copy never silently replaces it.
class SettingsService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsService)

public:
    static const QString kThemeModeKey;      // "app_theme_mode"
    static const QString kCurrencyKey;       // "app_currency"
    static const QString kFacturationKey;    // "app_facturation_settings"
    // Set while the server has not confirmed the stored billing settings.
    static const QString kUnconfirmedPushKey;
    static const QString kFacturationPath;   // "/ordamontex/settings/facturation"
    static const QString kAdminCodePath;     // "/ordamontex/settings/admin-code"
    static const QString kInvalidAdminCodeMessage;
    static const QString kAdminCodeFailedMessage;

    SettingsService();
    static SettingsService& instance();

    ThemeMode themeMode() const { return m_themeMode; }
    const QString& currency() const { return m_currency; }
    const FacturationSettings& facturationSettings() const { return m_facturation; }
    FacturationSettings facturation() const { return m_facturation; }

    // Reads the three preferences. Never fails: what cannot be read keeps its value.
    QCoro::Task<> init();
    // Never fail; storage and server failures are swallowed.
    QCoro::Task<> setThemeMode(ThemeMode mode);
    // Stores the currency and pushes the whole billing settings.
    QCoro::Task<> setCurrency(QString code);
    // Holders first, then the preferences, then (with pushRemote) the push,
    // which ends with its answer or the request wrapper's time-out.
    QCoro::Task<> setFacturation(FacturationSettings settings, bool pushRemote = true);
    // Takes the server's copy from a 200 answer. While a local change is
    // unconfirmed it pushes that change first; if the push is still not
    // confirmed, only the administrator-code members are taken.
    QCoro::Task<> refreshFacturationFromServer();
    // Sends the code once; the code is kept nowhere. Returns the refreshed
    // settings; throws AdminCodeError on a malformed code or any failure.
    QCoro::Task<FacturationSettings> configureAdminCode(QString code, QString confirmation);

    // amount × rate / 100, or 0 for a rate or an amount of 0 or less.
    double computeTax(double amount) const;
    // The discount within [0, subtotal]; 0 when the subtotal is 0 or less.
    double normalizeDiscount(double subtotal, double discount) const;

    // Exactly four ASCII digits, nothing before or after.
    static bool isWellFormedAdminCode(const QString& code);
    // Trimmed, upper case; empty and "CF" become "FC"; other codes pass as they are.
    static QString _normalizeCurrencyCode(const QString& code);

signals:
    void themeModeChanged(ThemeMode mode);
    void currencyChanged(const QString& currency);
    void facturationSettingsChanged(const FacturationSettings& settings);

private:
    void setThemeHolder(ThemeMode mode);
    void setCurrencyHolder(const QString& currency);
    void setFacturationHolder(const FacturationSettings& settings);
    // True on a 2xx answer.
    QCoro::Task<bool> pushBilling(FacturationSettings settings);
    bool hasUnconfirmedPush() const;

    ThemeMode m_themeMode = ThemeMode::system;
    QString m_currency = QStringLiteral("FC");
    FacturationSettings m_facturation;
};
