/*
 * Holds the theme, currency and invoice settings in memory, stores changes in the preferences and
 * exchanges the billing part with the server. Call init first, since it fills the holders from
 * storage; changes then go through the setters, which signal watchers only when a value really
 * differs. Local billing changes and server refreshes meet in setFacturation, which keeps the
 * currency and the billing settings in step. A stored flag marks a billing change the server has
 * not confirmed, and while it is set a refresh leaves the local billing values alone.
 */
#include "core/settings/settings_service.h"

#include "core/network/api_wrapper.h"
#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/value_text.h"

#include <algorithm>

// The first four strings name stored preferences: changing one makes init miss what is already
// saved under the old name.
const QString SettingsService::kThemeModeKey = QStringLiteral("app_theme_mode");
const QString SettingsService::kCurrencyKey = QStringLiteral("app_currency");
const QString SettingsService::kFacturationKey = QStringLiteral("app_facturation_settings");
const QString SettingsService::kUnconfirmedPushKey = QStringLiteral("app_facturation_unconfirmed");
const QString SettingsService::kFacturationPath = QStringLiteral("/ordamontex/settings/facturation");
const QString SettingsService::kAdminCodePath = QStringLiteral("/ordamontex/settings/admin-code");
const QString SettingsService::kInvalidAdminCodeMessage
    = QStringLiteral("Le code doit contenir exactement 4 chiffres identiques.");
const QString SettingsService::kAdminCodeFailedMessage
    = QStringLiteral("Impossible de configurer le code administrateur.");

namespace {

// Any 2xx counts for a push, while the refresh insists on 200 because it needs a body to read.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The refusal's own `message`, or the generic sentence. A blank message would
// tell the user nothing, so it counts as missing.
QString refusalMessage(const std::optional<ApiResponse>& answer)
{
    // No answer at all gives the generic sentence too.
    if (!answer)
        return SettingsService::kAdminCodeFailedMessage;
    const Json body = parseJsonLenient(answer->body);
    const auto message = optionalText(body, {"message"});
    if (!message || QString::fromStdString(*message).trimmed().isEmpty())
        return SettingsService::kAdminCodeFailedMessage;
    return toQt(*message);
}

QString storedForm(const FacturationSettings& settings)
{
    // Invalid UTF-8 is replaced instead of making dump throw, so odd text does not stop the
    // settings from being stored.
    return toQt(settings.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace

SettingsService::SettingsService() = default;

SettingsService& SettingsService::instance()
{
    return processInstance<SettingsService>();
}

bool SettingsService::isWellFormedAdminCode(const QString& code)
{
    // Compares with '0' and '9' directly because QChar::isDigit would also accept the decimal
    // digits of other scripts.
    return code.size() == 4
        && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString SettingsService::_normalizeCurrencyCode(const QString& code)
{
    // Trimmed and upper-cased before the comparison, so " cf " also becomes "FC".
    const QString normalized = code.trimmed().toUpper();
    if (normalized.isEmpty() || normalized == QLatin1String("CF"))
        return QStringLiteral("FC");
    return normalized;
}

QCoro::Task<> SettingsService::init()
{
    auto& prefs = PreferencesStore::instance();
    setThemeHolder(themeModeFromText(prefs.getString(kThemeModeKey).value_or(QStringLiteral("system"))));

    const QString currency = _normalizeCurrencyCode(prefs.getString(kCurrencyKey).value_or(QStringLiteral("FC")));
    // This value stands if the billing copy below is missing or corrupt; a readable copy replaces
    // it with its own currency.
    setCurrencyHolder(currency);

    const QString stored = prefs.getString(kFacturationKey).value_or(QString());
    if (stored.isEmpty()) {
        // Nothing stored yet: the defaults take the separately saved currency, so both holders
        // agree.
        setFacturationHolder(FacturationSettings().copyWith(currency));
        co_return;
    }
    const Json decoded = parseJsonLenient(toStd(stored));
    // A corrupt copy leaves the defaults; the next change or refresh replaces it.
    if (!decoded.is_object())
        co_return;
    const FacturationSettings settings = FacturationSettings::fromJson(decoded);
    setFacturationHolder(settings);
    setCurrencyHolder(settings.devise);
    // Brings the separate currency key back in line with the billing copy, which takes precedence.
    prefs.setString(kCurrencyKey, settings.devise);
}

QCoro::Task<> SettingsService::setThemeMode(ThemeMode mode)
{
    setThemeHolder(mode);
    PreferencesStore::instance().setString(kThemeModeKey, themeModeText(mode));
    co_return;
}

QCoro::Task<> SettingsService::setCurrency(QString code)
{
    // Goes through the whole billing settings because the currency is one of their members and is
    // pushed with them.
    co_await setFacturation(m_facturation.copyWith(_normalizeCurrencyCode(code)), true);
}

QCoro::Task<> SettingsService::setFacturation(FacturationSettings settings, bool pushRemote)
{
    // Normalises the currency first, so the comparison in the holder, the stored copy and the
    // pushed body all use the same code.
    settings = settings.copyWith(settings.devise);
    // Watchers see the change before anything is stored.
    setFacturationHolder(settings);
    // Second on purpose or not, the order is visible: a slot called directly by
    // facturationSettingsChanged still reads the previous currency().
    setCurrencyHolder(settings.devise);

    auto& prefs = PreferencesStore::instance();
    // The first failed write skips the rest; the values stay in memory.
    if (prefs.setString(kCurrencyKey, settings.devise))
        prefs.setString(kFacturationKey, storedForm(settings));

    if (!pushRemote)
        co_return;
    // Set before sending: a crash or a lost answer leaves the change to confirm.
    prefs.setBool(kUnconfirmedPushKey, true);
    // The result is not needed here: a failed push leaves the flag set, and the next refresh tries
    // again.
    co_await pushBilling(std::move(settings));
}

QCoro::Task<bool> SettingsService::pushBilling(FacturationSettings settings)
{
    // Fixed before the await, because m_facturation may change while the request is under way. If
    // 16 % is sent and the user sets 18 % meanwhile, the comparison below fails and the flag stays
    // for the 18 % change.
    const Json body = settings.toBillingJson();
    const auto answer = co_await ApiWrapper::post(kFacturationPath, body);
    if (!answer || !isSuccess(answer->statusCode))
        co_return false;
    // A newer change sent meanwhile still waits for its own confirmation.
    if (m_facturation.toBillingJson() == body)
        PreferencesStore::instance().remove(kUnconfirmedPushKey);
    co_return true;
}

bool SettingsService::hasUnconfirmedPush() const
{
    // A missing flag means there is nothing to confirm.
    return PreferencesStore::instance().getBool(kUnconfirmedPushKey).value_or(false);
}

QCoro::Task<> SettingsService::refreshFacturationFromServer()
{
    // The pending change goes out before the read, so that the server's answer can already include
    // it. Whether it worked is seen from the flag further down.
    if (hasUnconfirmedPush())
        co_await pushBilling(m_facturation);

    const auto answer = co_await ApiWrapper::get(kFacturationPath, true, false);
    if (!answer || answer->statusCode != 200)
        co_return;
    Json chosen = parseJsonLenient(answer->body);
    if (!chosen.is_object())
        co_return;
    // The settings may come wrapped in "data" or as the top-level object; both are accepted.
    if (const auto data = chosen.find("data"); data != chosen.end() && data->is_object()) {
        // Copied out first, since `data` points inside the object about to be overwritten.
        Json inner = *data;
        chosen = std::move(inner);
    }
    // An envelope without settings (`data` null) must not reset the local copy to the defaults.
    if (!FacturationSettings::hasAnyKnownKey(chosen))
        co_return;

    FacturationSettings next = FacturationSettings::fromJson(chosen);
    // The server has not confirmed the local copy: it stays, only the code's
    // status (which the server alone knows) is taken.
    if (hasUnconfirmedPush()) {
        // The flag and the local copy are both read after the request, so a change made while it
        // was under way is kept too.
        FacturationSettings local = m_facturation;
        local.adminCodeConfigured = next.adminCodeConfigured;
        local.adminCodeLocked = next.adminCodeLocked;
        local.adminCodeConfiguredAt = next.adminCodeConfiguredAt;
        next = std::move(local);
    }
    // Not pushed back: these values came from the server or are already marked as unconfirmed.
    co_await setFacturation(std::move(next), false);
}

QCoro::Task<FacturationSettings> SettingsService::configureAdminCode(QString code, QString confirmation)
{
    // Checked before any request, so a malformed or mismatched code never leaves the device.
    if (!isWellFormedAdminCode(code) || confirmation != code)
        throw AdminCodeError(kInvalidAdminCodeMessage);

    const Json body{{"admin_code", toStd(code)}, {"admin_code_confirmation", toStd(confirmation)}};
    const auto answer = co_await ApiWrapper::post(kAdminCodePath, body);
    if (!answer || !isSuccess(answer->statusCode))
        throw AdminCodeError(refusalMessage(answer));

    // The answer to the post is not used for the settings; the new status comes from this refresh.
    // The refresh does not report failure, so the settings returned below may still show the
    // earlier status.
    co_await refreshFacturationFromServer();
    co_return FacturationSettings(m_facturation);
}

double SettingsService::computeTax(double amount) const
{
    const double rate = m_facturation.tvaPercent;
    // Written as !(x > 0) rather than x <= 0 so that NaN also gives 0. An amount of 200 at a rate
    // of 18 gives 36.
    if (!(rate > 0) || !(amount > 0))
        return 0;
    return amount * rate / 100;
}

double SettingsService::normalizeDiscount(double subtotal, double discount) const
{
    if (!(subtotal > 0) || !(discount > 0))
        return 0;
    // A discount of 50 on a subtotal of 30 becomes 30, so the total does not fall below zero.
    return std::min(discount, subtotal);
}

void SettingsService::setThemeHolder(ThemeMode mode)
{
    // An unchanged value emits nothing, which spares watchers and stops a slot that sets the same
    // value again from looping.
    if (m_themeMode == mode)
        return;
    // Assigned before the signal, so a slot that calls the getter sees the new value; the other
    // two holders do the same.
    m_themeMode = mode;
    emit themeModeChanged(mode);
}

void SettingsService::setCurrencyHolder(const QString& currency)
{
    if (m_currency == currency)
        return;
    m_currency = currency;
    emit currencyChanged(currency);
}

void SettingsService::setFacturationHolder(const FacturationSettings& settings)
{
    // Compares all members, so a change in the administrator-code status alone also notifies
    // watchers.
    if (m_facturation == settings)
        return;
    m_facturation = settings;
    emit facturationSettingsChanged(settings);
}
