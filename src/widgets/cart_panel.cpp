/*
 * Shows a sale's cart in one scrolling column: its lines, the totals with an editable discount,
 * the client and caisse buttons and the payment chips. setState stores the state, then
 * refreshLines rebuilds the line rows and refresh rewrites the other widgets from it. Clicks and
 * edits travel the other way, through the callbacks in m_actions, and the cart shown changes when
 * the owner answers with a new setState. The build methods must run before the first refresh,
 * which writes to the widgets they create.
 */
#include "widgets/cart_panel.h"

#include "core/utils/money_text.h"

#include "core/settings/settings_service.h"
#include "core/utils/lookup_table.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/cart_discount_field.h"
#include "widgets/clear_layout.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// How each payment method shows on its chip.
struct MethodLook {
    const char* label;
    LineIcon icon;
};
constexpr MethodLook kUnknownMethod{"", LineIcon::money};
// A new payment method needs an entry here and a place in the list that buildPaymentChips loops
// over. Labels are read as Latin-1, so keep them within that set.
constexpr std::array<std::pair<PaymentMethod, MethodLook>, 3> kMethodLooks = {{
    {PaymentMethod::ESPECES, {"ESPECE", LineIcon::banknotes}},
    {PaymentMethod::CARTE, {"CARTE", LineIcon::wallet}},
    {PaymentMethod::MOBILE, {"MOBILE", LineIcon::devices}},
}};

QString methodLabel(PaymentMethod method)
{
    return QLatin1String(lookup(kMethodLooks, method, kUnknownMethod).label);
}

LineIcon methodIcon(PaymentMethod method)
{
    return lookup(kMethodLooks, method, kUnknownMethod).icon;
}

} // namespace

CartPanel::CartPanel(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("cartPanel"));
    // Created without a parent: setWidget below hands it to the scroll area, which then owns it.
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("cartContent"));
    auto* column = columnLayout(m_content, {12, 12, 12, 12}, 10);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(m_content);
    icon->setPixmap(lineIcon(LineIcon::cart, ThemeColors::primary(this)).pixmap(28, 28));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(pointLabel(QStringLiteral("Panier"), m_content, true, 4));
    m_count = new QLabel(m_content);
    m_count->setObjectName(QStringLiteral("cartCountLabel"));
    titles->addWidget(m_count);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The lines have a layout of their own so that refreshLines can empty it without touching the
    // header or the sections below.
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(6);
    column->addLayout(m_lines);
    column->addWidget(buildSummary());
    column->addWidget(buildSelectors());
    column->addWidget(buildPaymentChips());
    // Takes the spare height when the panel is taller than its content, so the sections stay
    // packed at the top.
    column->addStretch(1);

    m_scroll = framelessScroll(nullptr, QStringLiteral("cartScroll"), this);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);

    // The panel as context object ends both connections when it is destroyed, so the shared
    // service does not call into a dead panel.
    connect(&SettingsService::instance(), &SettingsService::currencyChanged, this, [this] { refresh(); });
    connect(&SettingsService::instance(), &SettingsService::facturationSettingsChanged, this, [this] { refresh(); });
    // Lines come first: refresh ends in fitHeight, which measures the content with its rows. With
    // the initial state still in place, this also gives the labels their first texts.
    refreshLines();
    refresh();
}

QWidget* CartPanel::buildSummary()
{
    auto* summary = new QWidget(m_content);
    auto* grid = new QGridLayout(summary);
    grid->setContentsMargins(0, 4, 0, 4);
    // The label column takes the spare width, which keeps the values against the right edge.
    grid->setColumnStretch(0, 1);
    auto addRow = [&](int row, const QString& label, QWidget* value) {
        grid->addWidget(new QLabel(label, summary), row, 0);
        grid->addWidget(value, row, 1, Qt::AlignRight);
    };
    m_subtotal = pointLabel(QString(), summary, true);
    m_subtotal->setObjectName(QStringLiteral("subtotalLabel"));
    addRow(0, QStringLiteral("Sous-total"), m_subtotal);
    // The field with its refusal message under it, as the forms show theirs.
    auto* discountColumn = new QWidget(summary);
    auto* discountLayout = columnLayout(discountColumn, {0, 0, 0, 0}, 2);
    m_discount = new CartDiscountField(discountColumn);
    m_discountError = new QLabel(discountColumn);
    m_discountError->setObjectName(QStringLiteral("discountError"));
    m_discountError->setWordWrap(true);
    // Held to the field's width, a long message wraps onto more lines instead of widening the
    // value column.
    m_discountError->setFixedWidth(CartDiscountField::kWidth);
    QFont errorFont = m_discountError->font();
    errorFont.setPixelSize(11);
    m_discountError->setFont(errorFont);
    QPalette errorPalette = m_discountError->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xC6, 0x28, 0x28));
    m_discountError->setPalette(errorPalette);
    // A hidden widget takes no room in its layout, so the row grows only once a refusal is shown.
    m_discountError->hide();
    discountLayout->addWidget(m_discount, 0, Qt::AlignRight);
    discountLayout->addWidget(m_discountError, 0, Qt::AlignRight);
    // An accepted amount clears an earlier refusal. m_state is not written here: the totals follow
    // when the owner passes the new discount back through setState.
    connect(m_discount, &CartDiscountField::submitted, this, [this](double value) {
        m_discountError->hide();
        if (m_actions.onDiscountChanged)
            m_actions.onDiscountChanged(value);
    });
    // No action is called, so m_state keeps its discount, and the refused text stays in the field
    // for the user to correct.
    connect(m_discount, &CartDiscountField::refused, this, [this](const QString& message) {
        m_discountError->setText(message);
        m_discountError->show();
    });
    addRow(1, QStringLiteral("Remise"), discountColumn);
    m_vatLabel = new QLabel(summary);
    m_vatLabel->setObjectName(QStringLiteral("vatLabel"));
    m_tax = pointLabel(QString(), summary, true);
    m_tax->setObjectName(QStringLiteral("taxLabel"));
    // Placed by hand rather than with addRow, whose label is not kept: refresh rewrites this one
    // whenever the rate may have changed.
    grid->addWidget(m_vatLabel, 2, 0);
    grid->addWidget(m_tax, 2, 1, Qt::AlignRight);
    grid->addWidget(hairline(summary), 3, 0, 1, 2);
    auto* totalTitle = pointLabel(QStringLiteral("Total"), summary, true, 3);
    m_total = pointLabel(QString(), summary, true, 3);
    m_total->setObjectName(QStringLiteral("totalLabel"));
    QPalette palette = m_total->palette();
    palette.setColor(QPalette::WindowText, ThemeColors::primary(this));
    m_total->setPalette(palette);
    grid->addWidget(totalTitle, 4, 0);
    grid->addWidget(m_total, 4, 1, Qt::AlignRight);
    return summary;
}

QWidget* CartPanel::buildSelectors()
{
    auto* selectors = new QWidget(m_content);
    // Left to right is only the starting direction; resizeEvent changes it to suit the panel's
    // width, hence the member.
    m_selectorRow = new QBoxLayout(QBoxLayout::LeftToRight, selectors);
    m_selectorRow->setContentsMargins(0, 0, 0, 0);
    auto* client = new QPushButton(lineIcon(LineIcon::person), QStringLiteral("Client"), selectors);
    client->setObjectName(QStringLiteral("clientButton"));
    client->setMinimumHeight(54);
    connect(client, &QPushButton::clicked, this, [this] {
        // An action may be left unset, so each one is tested before it is called.
        if (m_actions.onPickClient)
            m_actions.onPickClient();
    });
    m_caisseButton = new QPushButton(lineIcon(LineIcon::wallet), QString(), selectors);
    m_caisseButton->setObjectName(QStringLiteral("caisseButton"));
    m_caisseButton->setMinimumHeight(54);
    // Ignored drops the text's width from the layout's reckoning: the name refresh puts here can
    // be long, and it must not force the panel wider. The client button has the same policy, so
    // neither outweighs the other.
    m_caisseButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(m_caisseButton, &QPushButton::clicked, this, [this] {
        if (m_actions.onPickCaisse)
            m_actions.onPickCaisse();
    });
    client->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_selectorRow->addWidget(client);
    m_selectorRow->addWidget(m_caisseButton);
    return selectors;
}

QWidget* CartPanel::buildPaymentChips()
{
    auto* box = new QWidget(m_content);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    for (PaymentMethod method : {PaymentMethod::ESPECES, PaymentMethod::CARTE, PaymentMethod::MOBILE}) {
        auto* chip = new QToolButton(box);
        chip->setObjectName(QStringLiteral("paymentChip_") + QString::fromStdString(paymentMethodName(method)));
        chip->setText(methodLabel(method));
        chip->setCheckable(true);
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(chip, &QToolButton::clicked, this, [this, method, chip] {
            // Qt has already toggled the checkable chip when `clicked` arrives, so this puts it
            // back to what m_state says. With ESPECES in force, a click on CARTE checks it, this
            // line unchecks it, and it lights again only once a setState brings CARTE. It also
            // keeps the chip in force lit when it is clicked again.
            chip->setChecked(m_state.paymentMethod == method);
            if (m_actions.onPaymentMethodChanged)
                m_actions.onPaymentMethodChanged(method);
        });
        row->addWidget(chip);
        // Kept with its method so that refresh can set each chip's state and icon.
        m_chips.emplace_back(method, chip);
    }
    column->addLayout(row);
    m_hint = new QLabel(box);
    m_hint->setObjectName(QStringLiteral("electronicPaymentHint"));
    m_hint->setWordWrap(true);
    // The hint's text comes from the state; plain text shows it literally, where QLabel's default
    // would render anything that looks like markup.
    m_hint->setTextFormat(Qt::PlainText);
    column->addWidget(m_hint);
    return box;
}

// Zero has its own wording and the plural starts at two: 1 gives "1 article", 2 gives "2
// articles". It counts lines, not quantities, so one line of 5 units is still "1 article".
QString CartPanel::countText(std::size_t lines)
{
    if (lines == 0)
        return QStringLiteral("Aucun article");
    return QString::number(lines) + QStringLiteral(" article") + (lines >= 2 ? QStringLiteral("s") : QString());
}

QString CartPanel::amountText(Money amount)
{
    return MoneyText::amount(amount, SettingsService::instance().currency());
}

MoneyTotals CartPanel::totals() const
{
    // The state's subtotal is already summed, so it goes to saleTotals as a single line of
    // quantity 1, which leaves the discount and VAT to be worked out there. An amount that
    // fromDouble cannot convert falls back to a default Money. Nothing is cached: each call reads
    // the current VAT rate.
    const Money subtotal = Money::fromDouble(m_state.subtotal).value_or(Money());
    return Money::saleTotals({{subtotal, 1}}, Money::fromDouble(m_state.discount).value_or(Money()),
                             SettingsService::instance().facturationSettings().tvaPercent);
}

void CartPanel::setState(State state)
{
    m_state = std::move(state);
    refreshLines();
    refresh();
}

// Bounded, the panel accepts a limited height and scrolls inside it. Unbounded, its own bar is off
// and fitHeight makes it as tall as its content, so any scrolling is left to what surrounds it.
void CartPanel::setBoundedHeight(bool bounded)
{
    m_bounded = bounded;
    m_scroll->setVerticalScrollBarPolicy(bounded ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    fitHeight();
}

void CartPanel::fitHeight()
{
    if (m_bounded) {
        // Lifts the minimum left from an unbounded spell, which would otherwise keep the panel
        // from shrinking.
        setMinimumHeight(0);
        return;
    }
    setMinimumHeight(m_content->sizeHint().height());
}

QWidget* CartPanel::lineRow(const CartItem& item, int position)
{
    const QString uuid = QString::fromStdString(item.produit.produitUuid());
    auto* row = new QFrame(m_content);
    // The position keeps the names distinct when two lines hold the same product.
    row->setObjectName(QStringLiteral("cartLine_%1_%2").arg(uuid).arg(position));
    row->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    auto* texts = new QVBoxLayout;
    auto* name = new ElidingLabel(1, row);
    name->setFullText(QString::fromStdString(item.produit.nom()));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    texts->addWidget(name);
    texts->addWidget(new QLabel(amountText(Money::fromDouble(item.unitPrice()).value_or(Money())), row));
    layout->addLayout(texts, 1);

    // Capturing by reference is fine for this helper, which is used only before lineRow returns.
    // The click handler inside it runs later, so it copies `uuid` and `delta`. The delta is a step
    // of -1 or +1, not the new quantity, and the label changes when the owner sends a new state.
    auto roundButton = [&](const QString& text, const char* objectName, int delta) {
        auto* button = new QToolButton(row);
        button->setObjectName(QString::fromLatin1(objectName));
        button->setText(text);
        button->setMinimumSize(44, 44);
        connect(button, &QToolButton::clicked, this, [this, uuid, delta] {
            if (m_actions.onQty)
                m_actions.onQty(uuid, delta);
        });
        return button;
    };
    layout->addWidget(roundButton(QStringLiteral("-"), "qtyMinusButton", -1));
    auto* quantity = pointLabel(QString::number(item.quantity), row, true);
    quantity->setObjectName(QStringLiteral("qtyLabel"));
    layout->addWidget(quantity);
    layout->addWidget(roundButton(QStringLiteral("+"), "qtyPlusButton", +1));
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    remove->setToolTip(QStringLiteral("Retirer"));
    connect(remove, &QToolButton::clicked, this, [this, uuid] {
        if (m_actions.onRemove)
            m_actions.onRemove(uuid);
    });
    layout->addWidget(remove);
    return row;
}

void CartPanel::refreshLines()
{
    // Rows are rebuilt from scratch rather than updated, so nothing may hold on to a row between
    // two states. This also removes the empty-cart frame once the first item arrives.
    clearLayout(m_lines);
    if (m_state.items.empty()) {
        auto* empty = new QFrame(m_content);
        empty->setObjectName(QStringLiteral("emptyCart"));
        empty->setFrameShape(QFrame::StyledPanel);
        auto* column = new QVBoxLayout(empty);
        auto* icon = new QLabel(empty);
        icon->setPixmap(lineIcon(LineIcon::cart, ThemeColors::onSurface(this)).pixmap(32, 32));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* title = pointLabel(QStringLiteral("Panier vide"), empty, true);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* text = new QLabel(QStringLiteral("Touchez un produit pour lajouter."), empty);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        m_lines->addWidget(empty);
        return;
    }
    int position = 0;
    for (const CartItem& item : m_state.items)
        m_lines->addWidget(lineRow(item, position++));
}

void CartPanel::refresh()
{
    const MoneyTotals amounts = totals();
    m_count->setText(countText(m_state.items.size()));
    m_subtotal->setText(amountText(amounts.subtotal));
    // Shows the discount as saleTotals returned it, not the raw figure in m_state. The field
    // ignores a value equal to the last one given, so a refresh while the user types does not wipe
    // the text.
    m_discount->setValue(amounts.discount.toDouble());
    const double vat = SettingsService::instance().facturationSettings().tvaPercent;
    // The rate passes through Money to be written in the same number format as the discount field.
    m_vatLabel->setText(QStringLiteral("TVA (") + QString::fromStdString(Money::fromDouble(vat).value_or(Money()).toText())
                        + QStringLiteral("%)"));
    m_tax->setText(amountText(amounts.tax));
    m_total->setText(amountText(amounts.total));
    m_caisseButton->setText(m_state.caisse ? QString::fromStdString(m_state.caisse->nom) : QStringLiteral("Caisse"));
    for (const auto& [method, chip] : m_chips) {
        // When electronic payment is unavailable, the methods that count as electronic are
        // disabled and show a grey lock, while the others stay usable. The check mark follows
        // m_state either way, so a disabled chip can still be the checked one. setChecked does not
        // emit `clicked`, so no action is called from here.
        const bool enabled = !isElectronicPayment(method) || m_state.electronicPaymentAvailable;
        chip->setEnabled(enabled);
        chip->setChecked(m_state.paymentMethod == method);
        const QColor colour = m_state.paymentMethod == method ? ThemeColors::primary(this) : ThemeColors::onSurface(this);
        chip->setIcon(enabled ? lineIcon(methodIcon(method), colour) : lineIcon(LineIcon::lock, Qt::gray));
    }
    m_hint->setVisible(!m_state.electronicPaymentAvailable);
    m_hint->setText(m_state.electronicPaymentHint);
    // Kept last, because the texts and the hint's visibility set above change the height the
    // content asks for.
    fitHeight();
}

void CartPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The selector buttons sit side by side from exactly kSideBySideWidth upwards and stack one
    // pixel below it.
    m_selectorRow->setDirection(width() >= kSideBySideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}
