/*
 * Turns invoice settings into JSON and back, for both the local copy and the server. Reading is
 * lenient: missing members take the defaults, rates are clamped and the currency code is
 * normalised. Writing has two forms, the billing body for the server and the stored form, which
 * adds the administrator-code status to it. VAT text has two readers, a strict one that can refuse
 * a form entry and a tolerant one that gives a usable rate for any text.
 */
#include "core/settings/facturation_settings.h"

#include "core/settings/settings_service.h"
#include "core/utils/value_text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Must list each key fromJson reads; a settings object holding only an unlisted key would be taken
// for an empty one by hasAnyKnownKey.
constexpr std::array kKnownKeys = {"etablissement_nom", "adresse", "telephone", "email", "id_nat", "rccm", "nif",
    "devise", "currency", "tva_percent", "pied_facture", "signature_facture", "signature_ticket",
    "admin_code_configured", "admin_code_locked", "admin_code_configured_at"};

QString textOr(const Json& map, const char* key, const QString& fallback)
{
    // Only a missing or null member gives the fallback: an empty string is kept, so a cleared
    // footer stays cleared.
    const Json* value = firstNonNull(map, {key});
    return value == nullptr ? fallback : toQt(valueText(*value));
}

// Only the boolean true or the number 1: the texts "true" and "1" do not count.
bool flag(const Json& map, const char* key)
{
    const Json* value = firstNonNull(map, {key});
    if (value == nullptr)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    return value->is_number() && value->get<double>() == 1.0;
}

double clampPercent(double value)
{
    // For example -5 becomes 0 and 140 becomes 100. NaN would pass through unchanged, so text is
    // checked for finiteness before it gets here.
    return std::clamp(value, 0.0, 100.0);
}

} // namespace

// Refuses where parseTvaPercent corrects: "18,5" gives 18.5 in both, but "120" gives none here and
// 100 there.
std::optional<double> FacturationSettings::readTvaPercent(const QString& text)
{
    QString normalized = text.trimmed();
    if (normalized.isEmpty())
        return 0.0;
    // Each comma becomes a point, so "1,234.5" turns into "1.234.5" and is refused rather than
    // misread.
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = normalized.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 100)
        return std::nullopt;
    return value;
}

double FacturationSettings::parseTvaPercent(const QString& text)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = normalized.toDouble(&ok);
    // "nan" and "inf" parse, but a rate must be a plain number.
    if (!ok || !std::isfinite(value))
        return 0;
    return clampPercent(value);
}

FacturationSettings FacturationSettings::fromJson(const Json& map)
{
    // A default-built value is the single source of the fallbacks, so the defaults stay in the
    // header's member initialisers.
    const FacturationSettings defaults;
    if (!map.is_object())
        return defaults;

    FacturationSettings settings;
    settings.etablissementNom = textOr(map, "etablissement_nom", defaults.etablissementNom);
    settings.adresse = textOr(map, "adresse", defaults.adresse);
    settings.telephone = textOr(map, "telephone", defaults.telephone);
    settings.email = textOr(map, "email", defaults.email);
    settings.idNat = textOr(map, "id_nat", defaults.idNat);
    settings.rccm = textOr(map, "rccm", defaults.rccm);
    settings.nif = textOr(map, "nif", defaults.nif);
    // "devise" wins when both keys are present. With neither, the empty text normalises to "FC".
    const Json* currency = firstNonNull(map, {"devise", "currency"});
    settings.devise = SettingsService::_normalizeCurrencyCode(currency == nullptr ? QString() : toQt(valueText(*currency)));

    if (const Json* tva = firstNonNull(map, {"tva_percent"})) {
        // A number is only clamped, while a text such as "18,5" goes through the tolerant parser.
        // A missing rate keeps the initial 0.
        settings.tvaPercent = tva->is_number() ? clampPercent(tva->get<double>()) : parseTvaPercent(toQt(valueText(*tva)));
    }
    settings.piedFacture = textOr(map, "pied_facture", defaults.piedFacture);
    settings.signatureFacture = textOr(map, "signature_facture", defaults.signatureFacture);
    settings.signatureTicket = textOr(map, "signature_ticket", defaults.signatureTicket);
    settings.adminCodeConfigured = flag(map, "admin_code_configured");
    settings.adminCodeLocked = flag(map, "admin_code_locked");
    if (const Json* at = firstNonNull(map, {"admin_code_configured_at"})) {
        // A blank date stays unset instead of being kept as an empty text.
        const QString text = toQt(valueText(*at));
        if (!text.trimmed().isEmpty())
            settings.adminCodeConfiguredAt = text;
    }
    return settings;
}

bool FacturationSettings::hasAnyKnownKey(const Json& map)
{
    if (!map.is_object())
        return false;
    // Members that are present but null do not count, which matches fromJson, where they change
    // nothing.
    return std::any_of(
        kKnownKeys.begin(), kKnownKeys.end(), [&map](const char* key) { return firstNonNull(map, {key}) != nullptr; });
}

Json FacturationSettings::toBillingJson() const
{
    // Written under both "devise" and "currency", so a reader of either key gets the same
    // normalised code.
    const std::string currency = toStd(SettingsService::_normalizeCurrencyCode(devise));
    return Json{
        {"etablissement_nom", toStd(etablissementNom)},
        {"adresse", toStd(adresse)},
        {"telephone", toStd(telephone)},
        {"email", toStd(email)},
        {"id_nat", toStd(idNat)},
        {"rccm", toStd(rccm)},
        {"nif", toStd(nif)},
        {"devise", currency},
        {"currency", currency},
        // A double, so 18 goes out as 18.0.
        {"tva_percent", tvaPercent},
        {"pied_facture", toStd(piedFacture)},
        {"signature_facture", toStd(signatureFacture)},
        {"signature_ticket", toStd(signatureTicket)},
    };
}

Json FacturationSettings::toJson() const
{
    Json json = toBillingJson();
    json["admin_code_configured"] = adminCodeConfigured;
    json["admin_code_locked"] = adminCodeLocked;
    // The key is written as null when there is no date, and fromJson reads that back as unset.
    json["admin_code_configured_at"] = adminCodeConfiguredAt ? Json(toStd(*adminCodeConfiguredAt)) : Json(nullptr);
    return json;
}

FacturationSettings FacturationSettings::copyWith(const QString& currency) const
{
    FacturationSettings copy = *this;
    // Normalised here as well, so copyWith(" cf ") carries "FC". Calling it with the settings' own
    // currency is how a caller normalises a whole value.
    copy.devise = SettingsService::_normalizeCurrencyCode(currency);
    return copy;
}
