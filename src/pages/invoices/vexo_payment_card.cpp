/*
 * Lets the user pay what remains of an invoice and follows the payment until the server reports it
 * confirmed. Once providers are loaded, initiate() creates a payment, then opens its checkout page
 * or asks for an administrator's code; refreshPayment() asks for its state later, by button or on
 * return to the application. The state sits in members such as m_transaction, m_selected and
 * m_busy, and refreshView() rebuilds the widgets from them after a change. Coroutines that suspend
 * hold a QPointer to the card, which can be deleted during a wait. A confirmed payment is passed
 * on through m_onConfirmed.
 */
#include "pages/invoices/vexo_payment_card.h"

#include "core/utils/money_text.h"

#include "core/platform/app_lifecycle.h"
#include "core/platform/url_opener.h"
#include "core/utils/async_task.h"
#include "pages/invoices/admin_code_dialog.h"
#include "services/payment_service.h"
#include "ui/app_feedback_service.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/retired_widget.h"
#include "widgets/rounded_panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

QString paymentText(const std::string& text)
{
    return QString::fromStdString(text);
}

QString withoutExceptionPrefix(QString text)
{
    // Eleven is the length of the prefix with its colon and space. "Exception: timeout" becomes
    // "timeout"; text without the prefix stays as it is, and a second occurrence is kept.
    const qsizetype at = text.indexOf(QStringLiteral("Exception: "));
    if (at >= 0)
        text.remove(at, 11);
    return text;
}

// The error colour of the screens' light and dark themes alike.
QColor errorColor()
{
    return QColor(0xDC, 0x26, 0x26);
}

QWidget* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("providersSpinner"));
    // A range of 0 to 0 puts the bar in Qt's busy mode, which moves without a known progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(120, 6);
    return bar;
}

} // namespace

VexoPaymentCard::Sources VexoPaymentCard::Sources::defaults()
{
    Sources sources;
    // No lambda here captures anything, and the arguments come by value, so a coroutine owns what
    // it needs while it is suspended. The temporary service lasts until its co_await ends.
    sources.fetchProviders = []() -> QCoro::Task<PaymentProviderAvailability> {
        co_return co_await PaymentService().fetchProviders();
    };
    sources.initiate = [](double amount, QString currency, std::int64_t invoiceId, std::optional<QString> mobile,
                          QString channel, QString provider) -> QCoro::Task<PaymentTransaction> {
        co_return co_await PaymentService().initiate(amount, std::move(currency), invoiceId, std::move(mobile),
                                                     std::move(channel), std::move(provider));
    };
    sources.refresh = [](QString uuid) -> QCoro::Task<PaymentTransaction> {
        co_return co_await PaymentService().refresh(std::move(uuid));
    };
    sources.confirmManual = [](QString code, QString uuid) -> QCoro::Task<PaymentTransaction> {
        co_return co_await PaymentService().confirmManual(std::move(code), std::move(uuid));
    };
    return sources;
}

VexoPaymentCard::VexoPaymentCard(FactureDetail facture, Confirmed onPaymentConfirmed, Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_facture(std::move(facture))
    , m_onConfirmed(std::move(onPaymentConfirmed))
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("vexoPaymentCard"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // The phone field belongs to the card and not to the rebuilt view, so the number typed
    // survives each refreshView().
    m_phone = new QLineEdit(this);
    m_phone->setObjectName(QStringLiteral("phoneField"));
    m_phone->setPlaceholderText(QStringLiteral("+243..."));
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_phone->hide();
    // With the card as receiver, Qt drops this connection when the card is destroyed.
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, &VexoPaymentCard::onResumed);
    // The first payment in the list is the one shown; the others are not displayed.
    if (!m_facture.paymentTransactions.empty())
        m_transaction = m_facture.paymentTransactions.front();
    refreshView();
    launchDetached(loadProviders());
}

VexoPaymentCard::~VexoPaymentCard() = default;

double VexoPaymentCard::remaining(const FactureDetail& facture)
{
    // A decimal comma is accepted: "1500,50" gives 1500.5. Empty or non-numeric text gives 0,
    // which canPay() takes as nothing left to pay.
    bool ok = false;
    const double value = paymentText(facture.resteAPayer).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok ? value : 0;
}

bool VexoPaymentCard::canPay(const FactureDetail& facture)
{
    // Three conditions must hold: a positive id, an amount left, and a status other than "ANNULEE"
    // in whatever case. The result decides whether the card has any height, whether providers are
    // requested and whether a payment may start.
    return facture.id > 0 && remaining(facture) > 0 && paymentText(facture.statut).toUpper() != QStringLiteral("ANNULEE");
}

VexoPaymentCard::Tone VexoPaymentCard::toneOf(const PaymentTransaction& transaction)
{
    // The whole status is compared, without regard to case. One that is in neither list, including
    // an empty one, counts as pending.
    const QString status = paymentText(transaction.status).toUpper();
    if (status == QStringLiteral("CONFIRMED"))
        return Tone::confirmed;
    for (const char* failed : {"FAILED", "CANCELLED", "EXPIRED", "REVIEW_REQUIRED"}) {
        if (status == QLatin1String(failed))
            return Tone::error;
    }
    return Tone::pending;
}

QString VexoPaymentCard::actionOf(const PaymentTransaction& transaction)
{
    // An empty text means there is nothing left to do, and buildTransaction() then adds no button.
    // For an open payment, a manual one is confirmed by hand and the rest are checked with the
    // server.
    if (transaction.isConfirmed() || transaction.isFailed())
        return QString();
    return transaction.provider == "manual" ? QStringLiteral("Confirmer le paiement")
                                            : QStringLiteral("Verifier le paiement");
}

void VexoPaymentCard::setFacture(FactureDetail facture)
{
    // The ids must be compared before the next line replaces m_facture.
    const bool sameInvoice = facture.id == m_facture.id;
    m_facture = std::move(facture);
    const std::vector<PaymentTransaction>& payments = m_facture.paymentTransactions;
    // For the same invoice the providers already loaded are kept. If payment A is shown and the
    // new list starts with A, its newer state is taken; if it starts with B, A stays. With no
    // payment shown, the first one of the list is taken.
    if (sameInvoice) {
        // Another payment of the same invoice does not replace the one shown.
        if (!payments.empty() && (!m_transaction || m_transaction->paymentUuid == payments.front().paymentUuid))
            m_transaction = payments.front();
        refreshView();
        return;
    }
    // The former invoice's payment must not stay on the card, so it is replaced or cleared here,
    // and the providers are requested again for the new invoice.
    m_transaction = payments.empty() ? std::nullopt : std::optional<PaymentTransaction>(payments.front());
    refreshView();
    launchDetached(loadProviders());
}

void VexoPaymentCard::setMethod(const QString& method)
{
    // The value is one of the segment keys, "mobile_money" or "card". It decides which fields are
    // built and is sent as the channel of a payment that is not manual.
    m_method = method;
    refreshView();
}

void VexoPaymentCard::selectProvider(int index)
{
    // An index outside the list leaves the selection alone. The rebuild still follows and puts the
    // list back on the selected provider.
    if (index >= 0 && index < int(m_providers.size()))
        m_selected = m_providers[std::size_t(index)];
    refreshView();
}

void VexoPaymentCard::onResumed()
{
    // A payment finished in the browser is picked up on return; a confirmed one needs nothing.
    if (m_transaction && !m_transaction->isConfirmed() && !m_busy)
        launchDetached(refreshPayment(true));
}

QCoro::Task<> VexoPaymentCard::loadProviders()
{
    QPointer<VexoPaymentCard> self(this);
    // With nothing to pay the card is collapsed, so no request is sent and the loading flag is
    // cleared for a later rebuild.
    if (!canPay()) {
        m_loadingProviders = false;
        refreshView();
        co_return;
    }
    m_loadingProviders = true;
    // The former error is removed before the rebuild, so a retry shows the spinner instead of the
    // old message.
    m_providerError.reset();
    refreshView();
    try {
        PaymentProviderAvailability answer = co_await m_sources.fetchProviders();
        if (!self)
            co_return;
        m_providers = std::move(answer.providers);
        // The earlier choice is dropped because it may be missing from the new list. "cinetpay" is
        // preferred wherever it stands, and otherwise the first provider is taken, so m_selected
        // ends up empty only for an empty list.
        m_selected.reset();
        for (const PaymentProviderOption& option : m_providers) {
            if (option.provider == "cinetpay") {
                m_selected = option;
                break;
            }
        }
        if (!m_selected && !m_providers.empty())
            m_selected = m_providers.front();
    } catch (const std::exception& error) { // the card shows the error
        if (!self)
            co_return;
        // The provider list is left as it was; buildProviderArea() tests the error first, so an
        // older list is not offered under it.
        m_providerError = withoutExceptionPrefix(QString::fromUtf8(error.what()));
    }
    m_loadingProviders = false;
    refreshView();
}

QCoro::Task<> VexoPaymentCard::initiate()
{
    QPointer<VexoPaymentCard> self(this);
    if (!m_selected || !canPay())
        co_return;
    // A copy, because m_selected can be changed or reset while the requests below are pending.
    const PaymentProviderOption provider = *m_selected;
    const bool mobile = m_method == QStringLiteral("mobile_money");
    const QString phone = m_phone->text().trimmed();
    AppFeedbackService& feedback = AppFeedbackService::instance();
    // The number is required only for an electronic provider paid by mobile money. This test
    // stands before m_busy is set, so leaving here does not lock the card.
    if (provider.isElectronic() && mobile && phone.isEmpty()) {
        feedback.showError(this, QStringLiteral("Saisissez le numero Mobile Money."));
        co_return;
    }
    // The rebuild that follows disables the controls, which keeps a second click from creating
    // another payment while this one is under way.
    m_busy = true;
    refreshView();
    try {
        // The key is tested with contains() first because operator[] on a const JSON object must
        // not be given a missing key. {"currency": "USD"} gives "USD", a missing or null currency
        // leaves "CDF", and a value of another type is sent as its JSON text.
        const auto currency = provider.settings.is_object() && provider.settings.contains("currency")
            ? provider.settings["currency"]
            : Json();
        QString currencyText = QStringLiteral("CDF");
        if (currency.is_string())
            currencyText = paymentText(currency.get<std::string>());
        else if (!currency.is_null())
            currencyText = paymentText(currency.dump());
        std::optional<QString> number;
        if (mobile)
            number = phone;
        // The segments are not displayed for a manual provider, so m_method may hold an earlier
        // choice; a fixed channel is sent instead.
        const QString channel = provider.isManual() ? QStringLiteral("card") : m_method;
        PaymentTransaction transaction = co_await m_sources.initiate(remaining(m_facture), currencyText, m_facture.id,
                                                                     number, channel, paymentText(provider.provider));
        if (!self)
            co_return;
        // The payment is stored before the checkout or the code dialog. If that step fails or is
        // cancelled, the payment stays on the card with its action button, and the user can go on
        // from there.
        m_transaction = transaction;
        refreshView();
        if (provider.isManual()) {
            co_await confirmManual(std::move(transaction));
            // The confirmation runs a callback given from outside and waits for it, so the card
            // may be gone by now.
            if (!self)
                co_return;
        } else {
            co_await openCheckout(std::move(transaction));
            if (!self)
                co_return;
        }
    } catch (const std::exception& error) { // shown to the user
        // Errors thrown by openCheckout() arrive here too, as its exceptions are rethrown by the
        // co_await.
        if (self)
            feedback.showError(self, error);
    }
    if (!self)
        co_return;
    // Success and failure both come through here while the card exists, so the controls are
    // enabled again in either case.
    m_busy = false;
    refreshView();
}

QCoro::Task<> VexoPaymentCard::openCheckout(PaymentTransaction transaction)
{
    // The raw text is tested first to tell a payment without a link from one whose link is
    // unusable or cannot be opened; the two have different messages. A blank address counts as
    // none.
    const QString address = paymentText(transaction.checkoutUrl.value_or(std::string())).trimmed();
    if (address.isEmpty())
        throw std::runtime_error(kNoLink);
    // Only a strictly parsed http or https address reaches the system's opener.
    const std::optional<QUrl> url = transaction.safeCheckoutUrl();
    if (!url || !UrlOpener::installed().openUrl(*url))
        throw std::runtime_error(kOpenFailed);
    AppFeedbackService::instance().showSuccess(
        this, QStringLiteral("Paiement ouvert. La facture restera en attente jusqua la confirmation du fournisseur."));
    // Nothing is awaited in this function; co_return is what makes it a coroutine. Its exceptions
    // are therefore kept in the task until initiate() awaits it.
    co_return;
}

QCoro::Task<> VexoPaymentCard::refreshPayment(bool silent)
{
    QPointer<VexoPaymentCard> self(this);
    // Without a payment identifier there is nothing to ask the server about. This return comes
    // before m_busy is set.
    if (!m_transaction || m_transaction->paymentUuid.empty())
        co_return;
    // A silent check, started when the application resumes, leaves the controls enabled and shows
    // neither messages nor errors. It still updates the payment and reports a confirmation.
    if (!silent) {
        m_busy = true;
        refreshView();
    }
    AppFeedbackService& feedback = AppFeedbackService::instance();
    try {
        PaymentTransaction answer = co_await m_sources.refresh(paymentText(m_transaction->paymentUuid));
        if (!self)
            co_return;
        m_transaction = answer;
        refreshView();
        if (paymentText(answer.status).toUpper() == QStringLiteral("CONFIRMED")) {
            // The callback runs after a silent check as well, since the invoice has changed in
            // both cases. It may lead to the card's deletion, hence the test of `self` before the
            // message.
            co_await m_onConfirmed();
            if (!silent && self)
                feedback.showSuccess(self, QStringLiteral("Paiement confirme par le serveur. La facture est a jour."));
        } else if (!silent) {
            feedback.showSuccess(this, QStringLiteral("Le paiement est encore en attente de confirmation."));
        }
    } catch (const std::exception& error) { // shown unless polling silently; the next poll asks again
        if (!silent && self)
            feedback.showError(self, error);
    }
    if (!silent && self) {
        m_busy = false;
        refreshView();
    }
}

// The payment comes by value, so the one confirmed is the one the caller passed, even if
// m_transaction is replaced while the dialog is open.
QCoro::Task<> VexoPaymentCard::confirmManual(PaymentTransaction transaction)
{
    QPointer<VexoPaymentCard> self(this);
    AppFeedbackService& feedback = AppFeedbackService::instance();
    AdminCodeDialog::Request request{
        QStringLiteral("Confirmer le paiement manuel"),
        QStringLiteral("Verifiez la preuve de paiement avant de confirmer. Cette action mettra la facture a jour."),
        QStringLiteral("Confirmer"), false};
    try {
        std::optional<AdminCodeDialog::Answer> answer = co_await AdminCodeDialog::ask(this, std::move(request));
        // Closing the dialog without an answer is not an error: nothing is sent, no message
        // appears and the payment stays open for another try.
        if (!self || !answer)
            co_return;
        QString code = answer->code;
        // The dialog's answer is emptied before the request suspends, so it does not carry the
        // code through the wait.
        answer->code.clear();
        PaymentTransaction confirmed = co_await m_sources.confirmManual(code, paymentText(transaction.paymentUuid));
        code.clear();
        if (!self)
            co_return;
        m_transaction = confirmed;
        refreshView();
        // The server's status decides, not the fact that the request succeeded. With another
        // status the card shows the new state, but neither the callback nor the success message
        // follows.
        if (paymentText(confirmed.status).toUpper() == QStringLiteral("CONFIRMED")) {
            co_await m_onConfirmed();
            if (self)
                feedback.showSuccess(self, QStringLiteral("Paiement confirme. La facture et la caisse ont ete actualisees."));
        }
    } catch (const std::exception& error) { // shown to the user
        if (self)
            feedback.showError(self, error);
    }
}

void VexoPaymentCard::refreshView()
{
    // The field may sit inside the old view, which is about to be retired and would take its
    // children with it. It must return to the card before that, and it stays hidden unless the new
    // view asks for it.
    m_phone->setParent(this);
    m_phone->hide();
    if (m_inner != nullptr) {
        // A button of the old view may be emitting right now: it goes later.
        m_column->removeWidget(m_inner);
        // Retirement is not immediate, so the old view is hidden now and does not appear beside
        // the new one.
        m_inner->hide();
        retire(m_inner);
        m_inner = nullptr;
    }
    if (!canPay()) {
        // Nothing of the card, not even a payment.
        setFixedHeight(0);
        setVisible(false);
        return;
    }
    // setFixedHeight(0) sets both the minimum and the maximum height. Both must be undone here, or
    // a card that becomes payable again would stay flat.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    setVisible(true);
    auto* panel = new RoundedPanel(this);
    panel->setObjectName(QStringLiteral("paymentPanel"));
    panel->setColors(ThemeColors::card(this), ThemeColors::divider(this));
    panel->setRadius(16);
    auto* column = columnLayout(panel, {16, 14, 16, 14}, 10);
    const QColor primary = ThemeColors::primary(this);
    const QColor muted = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(panel);
    icon->setPixmap(lineIcon(LineIcon::wallet, primary).pixmap(20, 20));
    titleRow->addWidget(icon);
    QLabel* title = plainLabel(QString::fromLatin1(kTitle), 15, QFont::Bold, ThemeColors::onSurface(this), panel);
    title->setObjectName(QStringLiteral("paymentTitle"));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    QLabel* rest = plainLabel(QStringLiteral("Reste a payer : %1. Un paiement electronique ne sera confirme quapres "
                                             "verification du serveur.")
                                  .arg(MoneyText::amount(remaining(m_facture), QStringLiteral("FC"))),
                              12, QFont::Normal, muted, panel);
    rest->setObjectName(QStringLiteral("remainingLine"));
    rest->setWordWrap(true);
    column->addWidget(rest);
    column->addWidget(buildProviderArea());
    // The payment block is added whatever the provider area shows, so a payment under way can be
    // followed even if the providers failed to load.
    if (m_transaction)
        column->addWidget(buildTransaction());
    // Remembered so that the next refreshView() can take this panel out and retire it.
    m_inner = panel;
    m_column->addWidget(panel);
}

// The strip is returned without a parent and gets one when the caller adds it to a layout. The
// button needs both a label and an action; the case without providers passes neither.
QWidget* VexoPaymentCard::infoState(const QIcon& icon, const QString& message, const QString& actionLabel,
                                    std::function<void()> action)
{
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("infoState"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto* iconLabel = new QLabel(strip);
    iconLabel->setPixmap(icon.pixmap(18, 18));
    row->addWidget(iconLabel);
    QLabel* text = plainLabel(message, 12, QFont::Normal, ThemeColors::onSurface(this), strip);
    text->setObjectName(QStringLiteral("infoMessage"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    if (!actionLabel.isEmpty() && action) {
        auto* button = new QPushButton(actionLabel, strip);
        button->setObjectName(QStringLiteral("infoAction"));
        button->setFlat(true);
        connect(button, &QPushButton::clicked, strip, std::move(action));
        row->addWidget(button);
    }
    return strip;
}

QWidget* VexoPaymentCard::buildProviderArea()
{
    const QColor primary = ThemeColors::primary(this);
    // The order of the tests is a priority: loading, then error, then an empty list, and the form
    // last. A retry thus shows the spinner even if an older list is present.
    if (m_loadingProviders) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->addStretch(1);
        row->addWidget(spinner(holder));
        row->addStretch(1);
        return holder;
    }
    if (m_providerError)
        return infoState(lineIcon(LineIcon::cloudOff, primary), *m_providerError, QStringLiteral("Reessayer"),
                         [this] { launchDetached(loadProviders()); });
    if (m_providers.empty())
        return infoState(lineIcon(LineIcon::gear, primary),
                         QStringLiteral("Aucun moyen de paiement electronique na encore ete configure par "
                                        "ladministrateur."),
                         QString(), nullptr);

    auto* area = new QWidget;
    auto* column = columnLayout(area, {0, 0, 0, 0}, 8);
    column->addWidget(plainLabel(QStringLiteral("Fournisseur"), 12, QFont::DemiBold, ThemeColors::onSurface(this), area));
    auto* list = new QComboBox(area);
    list->setObjectName(QStringLiteral("providerList"));
    // The width follows the minimum length set below and not the longest entry, so a long provider
    // name does not widen the card.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(10);
    int selectedIndex = -1;
    for (std::size_t i = 0; i < m_providers.size(); ++i) {
        const PaymentProviderOption& option = m_providers[i];
        list->addItem(paymentText(option.displayName) + (option.sandbox ? QStringLiteral("  Test") : QString()));
        // Both fields are compared, so two entries of the same provider with different names are
        // told apart. Without a match the index stays -1 and the list shows no selection.
        if (m_selected && m_selected->provider == option.provider && m_selected->displayName == option.displayName)
            selectedIndex = int(i);
    }
    list->setCurrentIndex(selectedIndex);
    list->setEnabled(!m_busy);
    // activated() is sent for a user's choice and not by setCurrentIndex(), so rebuilding the list
    // does not trigger another rebuild.
    connect(list, &QComboBox::activated, this, [this](int index) {
        // The view is rebuilt; the list that emitted goes with it.
        QMetaObject::invokeMethod(this, [this, index] { selectProvider(index); }, Qt::QueuedConnection);
    });
    column->addWidget(list);

    // A manual payment needs neither a method nor a phone number, so the form goes straight to the
    // pay button.
    if (m_selected && !m_selected->isManual()) {
        auto* segments = new QHBoxLayout;
        segments->setSpacing(0);
        // A button group is exclusive by default, so checking one segment unchecks the other.
        auto* group = new QButtonGroup(area);
        const std::pair<QString, QString> choices[] = {{QStringLiteral("mobile_money"), QStringLiteral("Mobile Money")},
                                                       {QStringLiteral("card"), QStringLiteral("Carte")}};
        for (const auto& [value, label] : choices) {
            auto* segment = new QPushButton(label, area);
            segment->setObjectName(QStringLiteral("segment_") + value);
            segment->setCheckable(true);
            segment->setChecked(m_method == value);
            segment->setEnabled(!m_busy);
            segment->setIcon(lineIcon(value == QStringLiteral("card") ? LineIcon::wallet : LineIcon::devices, primary));
            group->addButton(segment);
            // The click comes after the local array of choices has gone, so the handler holds its
            // own copy. The call is queued as for the provider list, because setMethod() rebuilds
            // the view that holds the clicked button.
            const QString chosen = value;
            connect(segment, &QPushButton::clicked, this, [this, chosen] {
                QMetaObject::invokeMethod(this, [this, chosen] { setMethod(chosen); }, Qt::QueuedConnection);
            });
            segments->addWidget(segment, 1);
        }
        column->addLayout(segments);
        if (m_method == QStringLiteral("mobile_money")) {
            column->addWidget(plainLabel(QStringLiteral("Numero Mobile Money"), 12, QFont::DemiBold,
                                         ThemeColors::onSurface(this), area));
            // The field is lent to this area until the next refreshView() takes it back. Its
            // enabled state is set again each time, since it outlives the area and would keep the
            // state of an earlier busy view.
            m_phone->setParent(area);
            m_phone->setEnabled(!m_busy);
            m_phone->show();
            column->addWidget(m_phone);
        } else {
            QLabel* note = plainLabel(QStringLiteral("Les informations de carte seront saisies sur la page securisee du "
                                                     "fournisseur. Tiravend ne stocke jamais le numero de carte."),
                                      11, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6), area);
            note->setObjectName(QStringLiteral("cardNote"));
            note->setWordWrap(true);
            column->addWidget(note);
        }
    }
    auto* pay = new QPushButton(m_busy ? QStringLiteral("Traitement en cours...") : QStringLiteral("Payer maintenant"), area);
    pay->setObjectName(QStringLiteral("payButton"));
    pay->setIcon(lineIcon(m_busy ? LineIcon::hourglass : LineIcon::arrowForward, primary));
    pay->setEnabled(!m_busy);
    // The checks are made in initiate(), so the button can be pressed with a missing number and
    // the user then gets the message.
    connect(pay, &QPushButton::clicked, this, [this] { launchDetached(initiate()); });
    column->addWidget(pay);
    return area;
}

QWidget* VexoPaymentCard::buildTransaction()
{
    // The caller must have checked that m_transaction is set. The reference is used only while
    // building; the handler below takes a copy.
    const PaymentTransaction& transaction = *m_transaction;
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("transactionBlock"));
    auto* column = columnLayout(block, {0, 0, 0, 0}, 6);
    auto* divider = new QFrame(block);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    const Tone tone = toneOf(transaction);
    const QColor color = tone == Tone::confirmed ? QColor(0x1E, 0x8E, 0x3E)
                         : tone == Tone::error   ? errorColor()
                                                 : ThemeColors::primary(this);
    QLabel* status = plainLabel(paymentText(transaction.humanStatus()), 14, QFont::Bold, color, block);
    status->setObjectName(QStringLiteral("transactionStatus"));
    status->setProperty("toneColor", color);
    column->addWidget(status);
    column->addWidget(plainLabel(QStringLiteral("Reference : ") + paymentText(transaction.merchantReference), 11, QFont::Normal,
                                 ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6), block));
    const QString action = actionOf(transaction);
    if (!action.isEmpty()) {
        auto* button = new QPushButton(action, block);
        button->setObjectName(QStringLiteral("transactionAction"));
        const bool manual = transaction.provider == "manual";
        button->setIcon(lineIcon(manual ? LineIcon::verifiedUser : LineIcon::refresh, ThemeColors::primary(this)));
        button->setEnabled(!m_busy);
        // m_transaction can be replaced before the click, so a manual confirmation gets the
        // payment this button was built for. The other branch reads m_transaction at the time of
        // the click.
        const PaymentTransaction shown = transaction;
        connect(button, &QPushButton::clicked, this, [this, manual, shown] {
            if (manual)
                launchDetached(confirmManual(shown));
            else
                launchDetached(refreshPayment());
        });
        column->addWidget(button);
    }
    // A missing message and a blank one are treated alike, and no empty label is added.
    const QString message = paymentText(transaction.errorMessage.value_or(std::string())).trimmed();
    if (!message.isEmpty())
        column->addWidget(plainLabel(message, 12, QFont::Normal, errorColor(), block));
    return block;
}
