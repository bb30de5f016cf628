/*
 * Shows one product as a header, three metric cards and an information card, built once in the
 * constructor from the product handed in. After that the stock can be read again: _loadStock
 * stores it in m_stock, and showStock repaints the number, the icon and its tile from it. The
 * price label follows the currency setting. Editing pushes ProduitCreatePage on the same
 * NavigationStack; a true result closes this page with true, which tells the opener that something
 * changed. The coroutines hold a QPointer to the page, because it can be destroyed while they
 * wait.
 */
#include "pages/catalogue/produit_detail_page.h"

#include "core/utils/money_text.h"

#include "core/cache/stock_facade.h"
#include "core/logging/best_effort.h"
#include "core/network/network_service.h"
#include "core/settings/settings_service.h"
#include "core/utils/async_task.h"
#include "pages/catalogue/produit_create_page.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/card_panel.h"
#include "widgets/frameless_scroll.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/produit_line_icon.h"
#include "widgets/responsive_grid.h"
#include "widgets/responsive_row.h"
#include "widgets/rounded_panel.h"
#include "widgets/screen_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Marks a stock at or below the minimum. The product list is finer: with 3 in stock and a minimum
// of 5 its badge takes kWarning, and it turns red from 0 down, while this page is red in both
// cases.
const QColor kDanger(0xd3, 0x2f, 0x2f);

QLabel* selectableValue(const QString& text, QWidget* parent)
{
    QLabel* value = plainLabel(text, 14, QFont::Bold, ThemeColors::onSurface(parent), parent);
    // QLabel guesses the format by default; a description holding "<b>" has to appear as typed,
    // not as markup.
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return value;
}

// A small muted label above a bold value that can be selected and copied.
QWidget* infoRow(const QString& label, const QString& value, const QString& name, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* column = columnLayout(row, {0, 4, 0, 4}, 2);
    column->addWidget(plainLabel(label, 12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(parent), 0.6), row));
    QLabel* shown = selectableValue(value, row);
    shown->setObjectName(QStringLiteral("infoValue"));
    column->addWidget(shown);
    return row;
}

} // namespace

ProduitDetailPage::ProduitDetailPage(Produit produit, QWidget* parent)
    : QWidget(parent)
    , m_produit(std::move(produit))
{
    // The parameter has been moved into m_produit, so everything below reads the member.
    setObjectName(QStringLiteral("produitDetailPage"));
    auto* content = new QWidget;
    auto* column = columnLayout(content, {6, 6, 6, 6}, 0);
    column->addWidget(_header());
    column->addSpacing(5);
    m_metrics = new ResponsiveGrid(3, kMetricsRowWidth, 12, content);
    m_metrics->setObjectName(QStringLiteral("metricsGrid"));
    // Maximum stops the cards from growing taller than their size hint, which leaves the spare
    // height to the stretch at the end of the column.
    m_metrics->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_stockCard = _metricCard(LineIcon::warehouse, QStringLiteral("Stock actuel"), QString(), &m_stockValue);
    m_stockCard->setObjectName(QStringLiteral("stockCard"));
    // _metricCard hands out the value label but not the icon, so the icon is found by the object
    // name set there. A different name on either side would leave m_stockIcon null for showStock.
    m_stockIcon = m_stockCard->findChild<QLabel*>(QStringLiteral("metricIcon"));
    m_metrics->addWidget(m_stockCard);
    const QString currency = SettingsService::instance().currency();
    const QString price = QString::fromStdString(m_produit.prixVente());
    m_metrics->addWidget(_metricCard(LineIcon::money, QStringLiteral("Prix de vente"), MoneyText::amount(price, currency),
                                     &m_priceValue));
    // Kept in no member: the minimum comes from m_produit, which is const, so this label is not
    // rewritten.
    QLabel* minimum = nullptr;
    m_metrics->addWidget(_metricCard(LineIcon::warning, QStringLiteral("Stock minimum"),
                                     QString::fromStdString(m_produit.formattedStockMinimum()), &minimum));
    // The price text is captured by value and stays right as long as the page lives; the currency
    // code is the part that varies.
    connect(&SettingsService::instance(), &SettingsService::currencyChanged, this,
            [this, price](const QString& code) { m_priceValue->setText(MoneyText::amount(price, code)); });
    column->addWidget(m_metrics);
    column->addSpacing(5);
    column->addWidget(_infoCard());
    column->addSpacing(32);
    column->addStretch();
    auto* scroll = framelessScroll(content);
    installScreenFrame(this, scroll, QString::fromStdString(m_produit.nom()), QStringLiteral("produits"), true);

    // Needs m_stockValue and m_stockIcon, set above. It writes "Chargement...", which the
    // synchronous _loadStock below replaces before the constructor returns.
    showStock();
    launchDetached(_checkOnline());
    _loadStock();
}

QWidget* ProduitDetailPage::_header()
{
    RoundedPanel* card = cardPanel(this, QStringLiteral("detailHeader"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    auto* back = new QToolButton(card);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::onSurface(this)));
    back->setToolTip(QStringLiteral("Retour"));
    back->setAutoRaise(true);
    // No value means nothing was changed, so the product list does not reload after a plain
    // return.
    connect(back, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    row->addWidget(back, 0, Qt::AlignTop);

    auto* identity = new QWidget(card);
    auto* identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    const QColor primary = ThemeColors::primary(this);
    QLabel* glyph = iconLabel(lineIcon(produitLineIcon(m_produit), primary), 24, primary, identity);
    identityRow->addWidget(RoundedPanel::tile(glyph, 44, 10, ThemeColors::withOpacity(primary, 0.12), identity), 0,
                           Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel* name = plainLabel(QString::fromStdString(m_produit.nom()), 18, QFont::Bold, ThemeColors::onSurface(this), identity);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    names->addWidget(name);
    const QString code = QString::fromStdString(m_produit.code());
    QLabel* codeLine = plainLabel(code.isEmpty() ? QStringLiteral("Produit sans code") : QStringLiteral("Code : ") + code, 13,
                                  QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), identity);
    codeLine->setObjectName(QStringLiteral("codeLine"));
    codeLine->setTextFormat(Qt::PlainText);
    names->addWidget(codeLine);
    identityRow->addLayout(names, 1);

    auto* buttons = new QWidget(card);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto* refresh = new AppButton(QStringLiteral("Actualiser"), buttons);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setType(AppButtonType::secondary);
    // Reads the stock again and nothing else; the name, price and minimum stay those the page was
    // opened with.
    refresh->setAction([this] { _loadStock(); });
    m_editButton = new AppButton(QStringLiteral("Modifier"), buttons);
    m_editButton->setObjectName(QStringLiteral("editButton"));
    // No action leaves the button disabled: a product the server does not know cannot be changed there.
    if (m_produit.id() >= 1)
        m_editButton->setAction([this] { launchDetached(_edit()); });
    buttonRow->addStretch();
    buttonRow->addWidget(refresh);
    buttonRow->addWidget(m_editButton);

    m_headerRow = new ResponsiveRow(identity, buttons, kHeaderRowWidth, 8, 0, card);
    m_headerRow->setObjectName(QStringLiteral("headerRow"));
    row->addWidget(m_headerRow, 1);
    return card;
}

// Builds the icon tile and the two lines of text, and gives the value label back through
// valueLabel so that the caller can rewrite it later. valueLabel is written unconditionally, so it
// must point at a real pointer.
RoundedPanel* ProduitDetailPage::_metricCard(LineIcon icon, const QString& label, const QString& value, QLabel** valueLabel)
{
    RoundedPanel* card = cardPanel(this, QStringLiteral("metricCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    const QColor primary = ThemeColors::primary(this);
    QLabel* glyph = iconLabel(lineIcon(icon, primary), 22, primary, card);
    glyph->setObjectName(QStringLiteral("metricIcon"));
    RoundedPanel* tile = RoundedPanel::tile(glyph, 40, 10, ThemeColors::withOpacity(primary, 0.12), card);
    tile->setObjectName(QStringLiteral("metricTile"));
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(label, 12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6), card));
    *valueLabel = plainLabel(value, 17, QFont::Bold, ThemeColors::onSurface(this), card);
    (*valueLabel)->setTextFormat(Qt::PlainText);
    (*valueLabel)->setObjectName(QStringLiteral("metricValue"));
    texts->addWidget(*valueLabel);
    row->addLayout(texts, 1);
    return card;
}

QWidget* ProduitDetailPage::_infoCard()
{
    RoundedPanel* card = cardPanel(this, QStringLiteral("infoCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->addWidget(plainLabel(QStringLiteral("Informations"), 16, QFont::Bold, ThemeColors::onSurface(this), card));
    column->addWidget(infoRow(QStringLiteral("Statut"), m_produit.actif() ? QStringLiteral("Actif") : QStringLiteral("Inactif"),
                              QStringLiteral("statutRow"), card));
    const QString barcode = QString::fromStdString(m_produit.codeBarres().value_or(std::string()));
    column->addWidget(infoRow(QStringLiteral("Code-barres"), barcode.isEmpty() ? QStringLiteral("-") : barcode,
                              QStringLiteral("codeBarresRow"), card));
    const QString uuid = QString::fromStdString(m_produit.produitUuid());
    column->addWidget(infoRow(QStringLiteral("Identifiant stock"), uuid.isEmpty() ? QStringLiteral("Non disponible") : uuid,
                              QStringLiteral("uuidRow"), card));
    // A missing or empty description gets no row at all, unlike the barcode and the identifier,
    // which keep their row with a placeholder.
    if (m_produit.description() && !m_produit.description()->empty())
        column->addWidget(infoRow(QStringLiteral("Description"), QString::fromStdString(*m_produit.description()),
                                  QStringLiteral("descriptionRow"), card));
    return card;
}

// Stores the answer in m_online and redraws nothing. When the check throws, m_online keeps its
// value, which starts as true.
QCoro::Task<> ProduitDetailPage::_checkOnline()
{
    QPointer<ProduitDetailPage> self(this);
    try {
        const bool online = co_await NetworkService::instance().isOnline();
        if (self)
            m_online = online;
    } catch (const std::exception& error) {
        logSwallowedFailure("PRODUCT_DETAIL_ONLINE_CHECK_FAILED", error.what());
    }
}

// Runs synchronously, from the constructor and from the refresh button. Without a uuid there is
// nothing to look up, so m_stock is emptied and the card shows "-".
void ProduitDetailPage::_loadStock()
{
    const QString uuid = QString::fromStdString(m_produit.produitUuid()).trimmed().toLower();
    try {
        m_stock = uuid.isEmpty() ? std::nullopt : std::optional<double>(StockFacade::getStockByProductUuid(uuid.toStdString()));
    } catch (const std::exception& error) {
        // The stock of an earlier read stays.
        logSwallowedFailure("PRODUCT_DETAIL_STOCK_FAILED", error.what());
    }
    // Set after a failure too: a first read that fails then shows "-" instead of staying on
    // "Chargement...".
    m_stockLoaded = true;
    showStock();
}

double ProduitDetailPage::minimumOf(const Produit& produit)
{
    bool ok = false;
    const double minimum = QString::fromStdString(produit.stockMinimum()).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok && std::isfinite(minimum) ? minimum : 0.0;
}

bool ProduitDetailPage::_isLow() const
{
    // The limit itself counts as low: 5 in stock with a minimum of 5 is low. An unknown stock is
    // not.
    return m_stock.has_value() && *m_stock <= minimumOf(m_produit);
}

QString ProduitDetailPage::quantityText(double quantity)
{
    // 12 gives "12" and 2.5 gives "2.50". The 'f' format keeps large quantities out of exponent
    // notation.
    if (std::floor(quantity) == quantity)
        return QString::number(quantity, 'f', 0);
    return QString::number(quantity, 'f', 2);
}

QString ProduitDetailPage::_stockText() const
{
    // Tested before m_stock, which is empty both before the first read and when there is no stock
    // to show.
    if (!m_stockLoaded)
        return QStringLiteral("Chargement...");
    if (!m_stock)
        return QStringLiteral("-");
    return quantityText(*m_stock);
}

void ProduitDetailPage::showStock()
{
    // One colour for the number, the icon and the tile, so the three cannot disagree after a
    // refresh.
    const QColor color = _isLow() ? kDanger : ThemeColors::primary(this);
    m_stockValue->setText(_stockText());
    m_stockValue->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    m_stockIcon->setPixmap(lineIcon(LineIcon::warehouse, color).pixmap(22, 22));
    // The glyph's parent is expected to be the tile made in _metricCard; with another parent the
    // background is left as it is.
    if (auto* tile = qobject_cast<RoundedPanel*>(m_stockIcon->parentWidget()))
        tile->setColors(ThemeColors::withOpacity(color, 0.12), Qt::transparent);
}

QCoro::Task<> ProduitDetailPage::_edit()
{
    QPointer<ProduitDetailPage> self(this);
    NavigationStack* stack = NavigationStack::of(this);
    if (stack == nullptr)
        co_return;
    // The form gets its own copy of the product. It is created after the stack test, so no form is
    // left without an owner, and the coroutine resumes when the form has closed.
    const QVariant result = co_await stack->push(new ProduitCreatePage(m_produit), QStringLiteral("produit-edit"));
    if (!self)
        co_return;
    // The type is tested first because QVariant converts other values, such as a non-zero number,
    // to true. A saved change closes this page as well, since m_produit is const and cannot take
    // the new values.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        close(true);
}

void ProduitDetailPage::close(std::optional<bool> result)
{
    NavigationStack* stack = NavigationStack::of(this);
    // maybePop acts on the stack, not on this page, so it is called when this page is the current
    // one and would otherwise concern another screen.
    if (stack == nullptr || stack->currentPage() != this)
        return;
    // Tests whether there is a value, not what it is: false would be passed on as false, and no
    // value becomes an invalid QVariant.
    stack->maybePop(result ? QVariant(*result) : QVariant());
}
