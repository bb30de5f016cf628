#pragma once

#include "models/facture_detail.h"
#include "models/payment_provider_availability.h"
#include "models/payment_transaction.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The electronic payment of a synced, open invoice: providers from the
// server, channel and phone for an electronic one, the start of a payment
// (the provider's page in the browser, or the administrator's confirmation
// for the manual provider), and the last payment's state, checked again on
// request and, silently, when the application comes back to the foreground.
// Nothing at all is shown when the invoice cannot be paid. The server alone
// confirms; `onPaymentConfirmed` then runs (the detail reloads).
class VexoPaymentCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VexoPaymentCard)

public:
    struct Sources {
        std::function<QCoro::Task<PaymentProviderAvailability>()> fetchProviders;
        std::function<QCoro::Task<PaymentTransaction>(double amount, QString currency, std::int64_t invoiceId,
                                                      std::optional<QString> mobileNumber, QString channel,
                                                      QString provider)>
            initiate;
        std::function<QCoro::Task<PaymentTransaction>(QString paymentUuid)> refresh;
        std::function<QCoro::Task<PaymentTransaction>(QString adminCode, QString paymentUuid)> confirmManual;
        static Sources defaults();
    };
    using Confirmed = std::function<QCoro::Task<>()>;

    static constexpr const char* kTitle = "VEX/O  Paiement securise";
    static constexpr const char* kOpenFailed = "Impossible douvrir le moyen de paiement.";
    static constexpr const char* kNoLink = "Le fournisseur na pas retourne de lien de paiement.";

    VexoPaymentCard(FactureDetail facture, Confirmed onPaymentConfirmed, Sources sources = Sources::defaults(),
                    QWidget* parent = nullptr);
    ~VexoPaymentCard() override;

    // The detail rebuilt the card with a new invoice.
    void setFacture(FactureDetail facture);

    QCoro::Task<> loadProviders();
    QCoro::Task<> initiate();
    QCoro::Task<> refreshPayment(bool silent = false);
    QCoro::Task<> confirmManual(PaymentTransaction transaction);

    static double remaining(const FactureDetail& facture);
    static bool canPay(const FactureDetail& facture);
    // The colour of a transaction status: green, the error colour or the primary colour.
    enum class Tone { confirmed, error, pending };
    static Tone toneOf(const PaymentTransaction& transaction);
    // Which button a transaction shows: none, "Confirmer le paiement" or "Verifier le paiement".
    static QString actionOf(const PaymentTransaction& transaction);

    bool canPay() const { return canPay(m_facture); }
    bool isBusy() const { return m_busy; }
    bool isLoadingProviders() const { return m_loadingProviders; }
    const std::optional<QString>& providerError() const { return m_providerError; }
    const std::vector<PaymentProviderOption>& providers() const { return m_providers; }
    const std::optional<PaymentProviderOption>& selectedProvider() const { return m_selected; }
    const std::optional<PaymentTransaction>& transaction() const { return m_transaction; }
    const QString& method() const { return m_method; }
    void setMethod(const QString& method);
    void selectProvider(int index);
    QLineEdit* phoneField() const { return m_phone; }

private:
    void onResumed();
    void refreshView();
    QWidget* buildProviderArea();
    QWidget* buildTransaction();
    QWidget* infoState(const QIcon& icon, const QString& message, const QString& actionLabel,
                       std::function<void()> action);
    QCoro::Task<> openCheckout(PaymentTransaction transaction);

    FactureDetail m_facture;
    Confirmed m_onConfirmed;
    Sources m_sources;
    std::vector<PaymentProviderOption> m_providers;
    std::optional<PaymentProviderOption> m_selected;
    QString m_method = QStringLiteral("mobile_money");
    std::optional<PaymentTransaction> m_transaction;
    bool m_loadingProviders = true;
    bool m_busy = false;
    std::optional<QString> m_providerError;

    QLineEdit* m_phone = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_inner = nullptr;
};
