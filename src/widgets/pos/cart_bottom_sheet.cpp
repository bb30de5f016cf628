/*
 * Shows the shared cart in a sheet where the user edits lines, picks the client and the caisse,
 * enters the amount received and starts the checkout. Edits go to the cart service or to the
 * sheet's own fields, and refresh then redraws the widgets from that state, so amounts are
 * recomputed rather than stored. The pickers and the calculator are coroutines started detached;
 * each checks that the sheet still exists after waiting. m_submitting and m_loadingSelectors
 * decide which controls are enabled.
 */
#include "widgets/pos/cart_bottom_sheet.h"

#include "core/utils/money_text.h"

#include "core/session/pos_session.h"
#include "core/utils/async_task.h"
#include "services/pos_checkout.h"
#include "ui/app_feedback_service.h"
#include "widgets/app_button.h"
#include "widgets/cart_panel.h"
#include "widgets/clear_layout.h"
#include "widgets/line_icons.h"
#include "widgets/pos/bottom_sheet.h"
#include "widgets/pos/pos_calculator_sheet.h"
#include "widgets/pos/sheet_picker.h"

#include <QDebug>
#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A balance that cannot be parsed falls back to a default Money, so the picker's entry still gets
// a text.
QString caisseBalanceText(const Caisse& caisse, const QString& currency)
{
    const Money balance = Money::parse(caisse.soldeActuel).value_or(Money());
    return QStringLiteral("Solde ") + MoneyText::amount(balance, currency);
}

// The first non-empty contact wins: telephone, then email, then the word "Client". A field present
// but empty counts as missing.
QString clientSubtitle(const Client& client)
{
    if (client.telephone && !client.telephone->empty())
        return QString::fromStdString(*client.telephone);
    if (client.email && !client.email->empty())
        return QString::fromStdString(*client.email);
    return QStringLiteral("Client");
}

} // namespace

CartBottomSheet::CartBottomSheet(Services services, QString checkoutLabel, LocalSources sources, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_checkoutLabel(std::move(checkoutLabel))
    , m_sources(std::move(sources))
{
    // A caller may supply its own readers; an empty function falls back to the service's local
    // list. The fallback holds the service by reference, so the service must outlive it.
    if (!m_sources.clients)
        m_sources.clients = [&clients = m_services.clients] { return clients.getLocalClients(); };
    if (!m_sources.caisses)
        m_sources.caisses = [&caisses = m_services.caisses] { return caisses.getLocalCaisses(); };
    setObjectName(QStringLiteral("cartBottomSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 12);
    column->setSpacing(8);
    column->addWidget(buildHeader());

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("selectorsProgress"));
    // Equal bounds make the bar a busy indicator, as the loading has no measurable progress.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(3);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);

    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(8);
    CartPanel::Actions actions;
    // The panel reports intentions and the sheet carries them out. Quantity changes, removals and
    // both pickers are ignored while m_submitting is set, so the lines are not edited from here
    // during a submission.
    actions.onQty = [this](const QString& uuid, int delta) {
        if (!m_submitting)
            updateQty(uuid, delta);
    };
    actions.onRemove = [this](const QString& uuid) {
        if (!m_submitting)
            m_services.cart.removeFromCart(uuid);
    };
    actions.onDiscountChanged = [this](double value) { setDiscount(value); };
    actions.onPickClient = [this] {
        if (!m_submitting)
            launchDetached(showClientSelector());
    };
    actions.onPickCaisse = [this] {
        if (!m_submitting)
            launchDetached(showCaisseSelector());
    };
    actions.onPaymentMethodChanged = [this](PaymentMethod method) { changePaymentMethod(method); };
    // The lines scroll inside the panel, so the amount received stays in view;
    // the frame keeps the panel's height (the panel resets its own minimum).
    auto* panelFrame = new QWidget(body);
    panelFrame->setMinimumHeight(kPanelHeight);
    auto* panelColumn = new QVBoxLayout(panelFrame);
    panelColumn->setContentsMargins(0, 0, 0, 0);
    m_panel = new CartPanel(std::move(actions), panelFrame);
    m_panel->setBoundedHeight(true);
    panelColumn->addWidget(m_panel);
    bodyColumn->addWidget(panelFrame, 1);
    bodyColumn->addWidget(buildContextPanel());
    bodyColumn->addWidget(buildAmountPanel());

    column->addWidget(body, 1);

    m_checkoutButton = new AppButton(m_checkoutLabel, this);
    m_checkoutButton->setObjectName(QStringLiteral("checkoutNowButton"));
    m_checkoutButton->setFixedHeight(54);
    // No cooldown between presses: refresh disables the button for as long as m_submitting is set.
    m_checkoutButton->setCooldown(std::chrono::milliseconds(0));
    m_checkoutButton->setAction([this] { launchDetached(checkout()); });
    column->addWidget(m_checkoutButton);

    // The sheet follows the shared cart.
    connect(&m_services.cart.items(), &ListNotifierSignal::changed, this, [this] { refresh(); });
    // Amounts are formatted with the currency inside refresh, so a new currency needs a full
    // redraw.
    connect(&m_services.settings, &SettingsService::currencyChanged, this, [this] { refresh(); });
    // refresh touches widgets from the header, the panels and the checkout button, so it must
    // follow their creation. Loading starts last and therefore finds a complete sheet.
    refresh();
    launchDetached(loadLocalSelectors());
}

// The sheet is created without a parent because BottomSheet takes it over. A dismissal gives an
// invalid variant, which is reported as false, like a result that is itself false.
QCoro::Task<bool> CartBottomSheet::open(QWidget* parent, Services services, QString checkoutLabel)
{
    auto* sheet = new CartBottomSheet(services, std::move(checkoutLabel));
    const QVariant result = co_await BottomSheet::show(parent, sheet, QStringLiteral("CartBottomSheet"));
    co_return result.isValid() && result.toBool();
}

QWidget* CartBottomSheet::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(header);
    icon->setPixmap(lineIcon(LineIcon::cart, palette().color(QPalette::WindowText)).pixmap(22, 22));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("<b>Panier POS</b>"), header);
    title->setObjectName(QStringLiteral("cartSheetTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    m_subtitle = new QLabel(header);
    m_subtitle->setObjectName(QStringLiteral("cartSheetSubtitle"));
    texts->addWidget(title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_closeButton = new QToolButton(header);
    m_closeButton->setObjectName(QStringLiteral("closeSheetButton"));
    m_closeButton->setText(QStringLiteral("\u2715"));
    m_closeButton->setToolTip(QStringLiteral("Fermer"));
    // Closing goes through the enclosing BottomSheet, whose rejection leaves its result unset, so
    // open answers false. When the widget is hosted in another window the click does nothing.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (auto* sheet = qobject_cast<BottomSheet*>(window()))
            sheet->reject();
    });
    row->addWidget(m_closeButton);
    return header;
}

QWidget* CartBottomSheet::buildContextPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("selectedContextPanel"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    const QColor ink = palette().color(QPalette::WindowText);
    m_clientButton = new QPushButton(lineIcon(LineIcon::person, ink), QString(), panel);
    m_clientButton->setObjectName(QStringLiteral("sheetClientButton"));
    m_caisseButton = new QPushButton(lineIcon(LineIcon::wallet, ink), QString(), panel);
    m_caisseButton->setObjectName(QStringLiteral("sheetCaisseButton"));
    // Unlike the panel's actions, these two do not test m_submitting: refresh disables both
    // buttons meanwhile.
    connect(m_clientButton, &QPushButton::clicked, this, [this] { launchDetached(showClientSelector()); });
    connect(m_caisseButton, &QPushButton::clicked, this, [this] { launchDetached(showCaisseSelector()); });
    row->addWidget(m_clientButton, 1);
    row->addWidget(m_caisseButton, 1);
    return panel;
}

QWidget* CartBottomSheet::buildAmountPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("amountReceivedPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QHBoxLayout;
    heading->addWidget(new QLabel(QStringLiteral("<b>Calculatrice rapide</b>"), panel), 1);
    m_amountTotal = new QLabel(panel);
    m_amountTotal->setObjectName(QStringLiteral("amountTotalLabel"));
    heading->addWidget(m_amountTotal);
    column->addLayout(heading);

    auto* fieldRow = new QHBoxLayout;
    m_amountField = new QLineEdit(panel);
    m_amountField->setObjectName(QStringLiteral("amountReceivedField"));
    m_amountField->setPlaceholderText(QStringLiteral("Montant recu"));
    // The hint only guides on-screen keyboards and does not filter input, so typedAmount still has
    // to cope with other text.
    m_amountField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Each edit recomputes the change to give back; setText from a chip or the calculator takes
    // the same path.
    connect(m_amountField, &QLineEdit::textChanged, this, [this] { refresh(); });
    auto* calculator = new QToolButton(panel);
    calculator->setObjectName(QStringLiteral("calculatorButton"));
    calculator->setIcon(lineIcon(LineIcon::pointOfSale, palette().color(QPalette::WindowText)));
    calculator->setToolTip(QStringLiteral("Ouvrir la calculatrice"));
    connect(calculator, &QToolButton::clicked, this, [this] { launchDetached(openCalculator()); });
    fieldRow->addWidget(new QLabel(QStringLiteral("Montant recu"), panel));
    fieldRow->addWidget(m_amountField, 1);
    fieldRow->addWidget(calculator);
    column->addLayout(fieldRow);

    m_chips = new QHBoxLayout;
    m_chips->setSpacing(6);
    column->addLayout(m_chips);
    m_change = new QLabel(panel);
    m_change->setObjectName(QStringLiteral("changeLabel"));
    m_change->setAlignment(Qt::AlignRight);
    column->addWidget(m_change);
    return panel;
}

// Returns a copy, so callers work on a stable snapshot even if the cart changes afterwards.
std::vector<CartItem> CartBottomSheet::lines() const
{
    return *m_services.cart.items().value();
}

// Looks the id up among the loaded clients. No selection, or an id missing from that list, gives
// nothing, and refresh then shows the counter label.
std::optional<Client> CartBottomSheet::selectedClient() const
{
    for (const Client& client : m_clients)
        if (selectedClientId() && client.id == *selectedClientId())
            return client;
    return std::nullopt;
}

std::optional<Caisse> CartBottomSheet::selectedCaisse() const
{
    for (const Caisse& caisse : m_caisses)
        if (m_selectedCaisseId && caisse.id == *m_selectedCaisseId)
            return caisse;
    return std::nullopt;
}

QString CartBottomSheet::money(Money value, const QString& currency)
{
    return MoneyText::amount(value, currency);
}

QString CartBottomSheet::moneyText(Money value) const
{
    return money(value, m_services.settings.currency());
}

// Removes whitespace, including the non-breaking spaces used between thousands, and turns commas
// into dots: "1 250,50" is parsed as "1250.50". What Money cannot parse gives nothing.
std::optional<Money> CartBottomSheet::typedAmount(const QString& text)
{
    QString compact;
    for (const QChar c : text)
        if (!c.isSpace())
            compact += c;
    compact.replace(QLatin1Char(','), QLatin1Char('.'));
    return Money::parse(compact.toStdString());
}

// Text that cannot be parsed counts as a default Money, so half-typed input hides the change label
// instead of raising an error.
Money CartBottomSheet::parseAmount(const QString& text)
{
    return typedAmount(text).value_or(Money());
}

// Whole amounts drop their decimals: 50000 cents become "500". With 1250 cents the remainder is
// 50, so the text comes from toText.
QString CartBottomSheet::fieldText(Money value)
{
    return value.cents() % 100 == 0 ? QString::number(value.cents() / 100) : QString::fromStdString(value.toText());
}

// Recomputed from the cart, the discount and the tax rate at each call. Nothing is cached, so a
// settings change counts from the next call.
MoneyTotals CartBottomSheet::totals() const
{
    return PosCheckout::totals(lines(), discount(), m_services.settings.facturationSettings().tvaPercent);
}

Money CartBottomSheet::received() const
{
    return parseAmount(m_amountField->text());
}

Money CartBottomSheet::change() const
{
    return Money::change(received(), totals().total);
}

// Offers the exact total, then the total plus 500, 1000 and 5000 currency units; the factor 100
// converts these to cents. A total of 12.50 gives 12.50, 512.50, 1012.50 and 5012.50. Sums not
// above a default Money are left out.
std::vector<Money> CartBottomSheet::quickAmounts() const
{
    const Money total = totals().total;
    std::vector<Money> amounts;
    for (const std::int64_t extra : {0, 500, 1000, 5000}) {
        const Money value = total + Money::fromCents(extra * 100);
        if (value > Money() && std::find(amounts.begin(), amounts.end(), value) == amounts.end())
            amounts.push_back(value);
    }
    return amounts;
}

// Turns the panel's relative step into the absolute quantity the cart expects: a line at 3 with a
// delta of -1 sends 2. An identifier no longer in the cart is ignored.
void CartBottomSheet::updateQty(const QString& produitUuid, int delta)
{
    const std::vector<CartItem> current = lines();
    const auto line = std::find_if(current.begin(), current.end(),
                                   [&](const CartItem& item) { return QString::fromStdString(item.produit.produitUuid()) == produitUuid; });
    // No stock check here: the checkout checks.
    if (line != current.end())
        m_services.cart.updateQty(produitUuid, line->quantity + delta);
}

// The typed value is normalised against the current subtotal before it is stored. The refresh then
// gives the panel what discount() returns instead of the raw input.
void CartBottomSheet::setDiscount(double value)
{
    m_services.cart.setDiscount(m_services.settings.normalizeDiscount(totals().subtotal.toDouble(), value));
    refresh();
}

// Only cash is accepted here. Another method raises a warning and leaves m_paymentMethod alone,
// and the refresh puts the kept method back in the panel.
void CartBottomSheet::changePaymentMethod(PaymentMethod method)
{
    if (method != PaymentMethod::ESPECES)
        warn(QStringLiteral("Paiement connecte a finaliser dans Nouvelle vente. Encaissement direct disponible en especes."));
    else
        m_paymentMethod = method;
    refresh();
}

void CartBottomSheet::warn(const QString& message)
{
    AppFeedbackService::instance().showToast(this, message, FeedbackType::warning);
}

QCoro::Task<> CartBottomSheet::showClientSelector()
{
    QPointer<CartBottomSheet> self(this);
    std::vector<SheetPicker::Entry> entries;
    // This entry has no id, which stands for a sale without a named client; it is marked as
    // current when no client is selected.
    entries.push_back({std::nullopt, QStringLiteral("Client comptoir"), QStringLiteral("Vente sans client nomme"),
                       !selectedClientId()});
    for (const Client& client : m_clients)
        entries.push_back({client.id, QString::fromStdString(client.nom), clientSubtitle(client),
                           selectedClientId() == client.id});
    const std::optional<SheetPicker::Choice> picked =
        co_await SheetPicker::pick(this, QStringLiteral("Choisir le client"), std::move(entries));
    if (!self)
        co_return;
    // Dismissing the picker is a counter sale too.
    m_services.cart.setClientId(picked ? *picked : std::nullopt);
    refresh();
}

// With no caisse loaded there is nothing to choose, so a warning replaces the picker.
QCoro::Task<> CartBottomSheet::showCaisseSelector()
{
    if (m_caisses.empty()) {
        warn(QStringLiteral("Aucune caisse locale disponible."));
        co_return;
    }
    QPointer<CartBottomSheet> self(this);
    const QString currency = m_services.settings.currency();
    std::vector<SheetPicker::Entry> entries;
    for (const Caisse& caisse : m_caisses)
        entries.push_back({caisse.id, QString::fromStdString(caisse.nom), caisseBalanceText(caisse, currency),
                           m_selectedCaisseId && *m_selectedCaisseId == caisse.id});
    const std::optional<SheetPicker::Choice> picked =
        co_await SheetPicker::pick(this, QStringLiteral("Choisir la caisse"), std::move(entries));
    // Unlike the client picker, a dismissal keeps the current caisse. The three tests cover a
    // destroyed sheet, a dismissed picker and an entry without an id.
    if (!self || !picked || !*picked)
        co_return;
    // The id is looked up again after the wait, as the list may have changed; a caisse no longer
    // in it ends the selection. The copy stays valid through the next wait.
    std::optional<Caisse> chosen;
    for (const Caisse& caisse : m_caisses)
        if (caisse.id == **picked)
            chosen = caisse;
    if (!chosen)
        co_return;
    // The session is updated first, and the sheet shows the new caisse only once that has
    // finished. The sheet may close during this wait too, hence the second test.
    co_await PosSession::setCaisseAsync(*chosen);
    if (!self)
        co_return;
    m_selectedCaisseId = chosen->id;
    refresh();
}

// The calculator starts from the amount already typed, raised to 0 if negative. It can fill the
// field through `write`, and a returned result is written as well; without a result the field
// keeps its latest text.
QCoro::Task<> CartBottomSheet::openCalculator()
{
    QPointer<CartBottomSheet> self(this);
    const double initial = std::max(0.0, received().toDouble());
    auto write = [self](double value) {
        if (self)
            self->setAmountText(PosCalculatorSheet::format(value));
    };
    const std::optional<double> result = co_await PosCalculatorSheet::open(this, initial, write);
    if (self && result)
        setAmountText(PosCalculatorSheet::format(*result));
}

void CartBottomSheet::setAmountText(const QString& text)
{
    m_amountField->setText(text);
    // textChanged is not emitted when the text stays the same, so the explicit call guarantees a
    // redraw.
    refresh();
}

// Reads the cart and the totals once at the top, so the subtitle, the panel and the total label
// agree with each other. Call it after changing any state shown here.
void CartBottomSheet::refresh()
{
    const std::vector<CartItem> current = lines();
    const MoneyTotals amounts = totals();
    const QString total = moneyText(amounts.total);
    // Counts lines, not units: five pieces of one product still read "1 ligne". The plural starts
    // at two.
    m_subtitle->setText(current.empty() ? QStringLiteral("Aucun article")
                                        : QString::number(current.size()) + QStringLiteral(" ligne")
                                              + (current.size() >= 2 ? QStringLiteral("s") : QString())
                                              + QStringLiteral(" \" ") + total);
    m_closeButton->setEnabled(!m_submitting);
    m_progress->setVisible(m_loadingSelectors);

    CartPanel::State state;
    state.items = current;
    state.subtotal = amounts.subtotal.toDouble();
    state.discount = discount();
    state.paymentMethod = m_paymentMethod;
    // Kept off to match changePaymentMethod, which accepts cash only; the hint gives the panel a
    // text for it.
    state.electronicPaymentAvailable = false;
    state.electronicPaymentHint = QString::fromLatin1(kElectronicHint);
    state.caisse = selectedCaisse();
    m_panel->setState(std::move(state));

    const std::optional<Client> client = selectedClient();
    const std::optional<Caisse> caisse = selectedCaisse();
    m_clientButton->setText(client ? QString::fromStdString(client->nom) : QStringLiteral("Client comptoir"));
    m_caisseButton->setText(caisse ? QString::fromStdString(caisse->nom) : QStringLiteral("Choisir une caisse"));
    m_clientButton->setEnabled(!m_submitting);
    m_caisseButton->setEnabled(!m_submitting);

    m_amountTotal->setText(QStringLiteral("Total ") + total);
    refreshChips();
    const Money receivedAmount = received();
    // The change appears only once an amount has been entered.
    m_change->setVisible(receivedAmount > Money());
    m_change->setText(QStringLiteral("Monnaie : ") + moneyText(change()));

    m_checkoutButton->setText(m_submitting ? QStringLiteral("Encaissement...") : m_checkoutLabel);
    m_checkoutButton->setLoading(m_submitting);
    // Waiting for the selectors keeps a checkout from starting before the local clients and
    // caisses have been loaded.
    m_checkoutButton->setEnabled(!current.empty() && !m_submitting && !m_loadingSelectors);
}

// The amounts depend on the total, so the chips are rebuilt at each refresh instead of being
// updated in place.
void CartBottomSheet::refreshChips()
{
    clearLayout(m_chips);
    for (const Money value : quickAmounts()) {
        auto* chip = new QPushButton(moneyText(value));
        chip->setObjectName(QStringLiteral("quickAmountChip"));
        chip->setFlat(false);
        chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 12px; padding: 4px 10px; }"));
        // The amount is captured by value because the list it comes from is gone when the click
        // arrives. fieldText is used rather than the chip's label, since the label carries the
        // currency.
        connect(chip, &QPushButton::clicked, this, [this, value] { setAmountText(fieldText(value)); });
        m_chips->addWidget(chip);
    }
    // The trailing stretch keeps the chips packed to the left; clearLayout empties the row, so it
    // is added again each time.
    m_chips->addStretch(1);
}
