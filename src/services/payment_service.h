#pragma once

#include "models/payment_provider_availability.h"
#include "models/payment_transaction.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// The server's electronic payments (mobile money, card, or a provider an
// administrator confirms by hand). Every operation needs the server: nothing
// is stored or queued, and each failure throws std::runtime_error with the
// French message the user sees. Holds no state; callers make one per use.
// Each call is one request bounded by the request wrapper's own time-out.
class PaymentService final {
public:
    static constexpr const char* kProvidersOffline = "Une connexion est necessaire pour les paiements electroniques.";
    static constexpr const char* kProvidersFailed = "Impossible de charger les moyens de paiement.";
    static constexpr const char* kInitiateNotSynced = "La facture doit dabord etre synchronisee.";
    static constexpr const char* kInitiateOffline = "Une connexion est necessaire pour initier ce paiement.";
    static constexpr const char* kInitiateFailed = "Le paiement na pas pu etre initialise.";
    static constexpr const char* kRefreshOffline = "Une connexion est necessaire pour verifier le paiement.";
    static constexpr const char* kRefreshFailed = "Impossible de verifier le paiement.";
    static constexpr const char* kBadAdminCode = "Le code administrateur doit contenir exactement 4 chiffres.";
    static constexpr const char* kConfirmRefused = "Confirmation refusee.";
    static constexpr const char* kInvalidAnswer = "Reponse de paiement invalide.";

    QCoro::Task<PaymentProviderAvailability> fetchProviders();
    // `mobileNumber` is sent trimmed, and only when something remains.
    QCoro::Task<PaymentTransaction> initiate(double amount, QString currency, std::int64_t invoiceId,
                                             std::optional<QString> mobileNumber, QString paymentChannel,
                                             QString provider);
    QCoro::Task<PaymentTransaction> refresh(QString paymentUuid);
    // The code is checked before anything is sent, online or not.
    QCoro::Task<PaymentTransaction> confirmManual(QString adminCode, QString paymentUuid);

    // The body's trimmed `message` when it has one, else the fallback.
    static std::string _message(const std::optional<std::string>& body, const std::string& fallback);
    // One URI component: UTF-8, unreserved characters and - _ . ! ~ * ' ( ) kept.
    static QString encodeComponent(const QString& text);
};
