/*
 * Reads a payment attempt and interprets its status and checkout address. The status tests and the
 * label each normalise the code again, so they also work on a struct filled by hand.
 */
#include "models/payment_transaction.h"

#include "core/utils/value_text.h"

#include <array>
#include <utility>

namespace {

std::string upper(const std::string& text)
{
    return toStd(toQt(text).toUpper());
}

} // namespace

PaymentTransaction PaymentTransaction::fromJson(const Json& map)
{
    PaymentTransaction t;
    t.paymentUuid = textOr(map, {"payment_uuid"});
    t.provider = toStd(toQt(textOr(map, {"provider"})).toLower());
    t.merchantReference = textOr(map, {"merchant_reference"});
    // A missing status counts as still pending.
    t.status = upper(textOr(map, {"status"}, "PENDING"));
    t.checkoutUrl = optionalText(map, {"checkout_url"});
    t.errorMessage = optionalText(map, {"error_message"});
    return t;
}

bool PaymentTransaction::isConfirmed() const
{
    return upper(status) == "CONFIRMED";
}

// False does not mean paid: a pending payment is neither failed nor confirmed, so callers need
// both tests.
bool PaymentTransaction::isFailed() const
{
    const std::string code = upper(status);
    // A payment awaiting review is grouped with the failed ones, although humanStatus gives it its
    // own label.
    return code == "FAILED" || code == "CANCELLED" || code == "EXPIRED" || code == "REVIEW_REQUIRED";
}

std::string PaymentTransaction::humanStatus() const
{
    // The array size is fixed at 8, so a new label needs that number raised too.
    static const std::array<std::pair<const char*, const char*>, 8> labels = {{
        {"CONFIRMED", "Paiement confirme"},
        {"AWAITING_MANUAL_CONFIRMATION", "En attente de confirmation administrative"},
        {"INITIATED", "En attente de confirmation du fournisseur"},
        {"PENDING", "En attente de confirmation du fournisseur"},
        {"REVIEW_REQUIRED", "Verification administrative requise"},
        {"FAILED", "Paiement echoue"},
        {"CANCELLED", "Paiement annule"},
        {"EXPIRED", "Lien de paiement expire"},
    }};
    const std::string code = upper(status);
    for (const auto& [known, label] : labels) {
        if (code == known)
            return label;
    }
    return "Paiement en cours";
}

std::optional<QUrl> PaymentTransaction::safeCheckoutUrl() const
{
    if (!checkoutUrl)
        return std::nullopt;
    // Outer spaces are trimmed first, since strict parsing does not repair a malformed address.
    const QUrl url(toQt(*checkoutUrl).trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return std::nullopt;
    return url;
}
