#include "pages/sale/pos_page.h"

#include "core/cache/memory_cache_service.h"
#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "core/settings/settings_service.h"
#include "core/sync/trc_debounced_sync_controller.h"
#include "core/utils/async_task.h"
#include "services/cart_service.h"
#include "services/pos_checkout.h"
#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/cart_panel.h"
#include "widgets/checkout_bar.h"
#include "widgets/line_icons.h"
#include "widgets/product_grid.h"
#include "widgets/screen_frame.h"
#include "widgets/search_field.h"
#include "widgets/wrap_layout.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFloatingMargin = 12;
constexpr int kNarrowBottomSpace = 92;

QFrame* surfaceCard(const QString& objectName)
{
    auto* card = new QFrame;
    card->setObjectName(objectName);
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: palette(base); border: 1px solid palette(midlight);"
                                       " border-radius: 14px; }")
                            .arg(objectName));
    return card;
}

QLabel* infoChip(const QString& objectName, QWidget* parent)
{
    auto* chip = new QLabel(parent);
    chip->setObjectName(objectName);
    chip->setTextFormat(Qt::PlainText);
    chip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid palette(midlight); border-radius: 12px; padding: 3px 10px; }"));
    return chip;
}

QLabel* heavyTitle(const QString& text, QWidget* parent)
{
    auto* title = new QLabel(text, parent);
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 5);
    font.setWeight(QFont::Black);
    title->setFont(font);
    return title;
}

} // namespace

PosPage::PosPage(QWidget* parent)
    : QWidget(parent)
    , m_products(makeSharedList<Produit>({}))
{
    setObjectName(QStringLiteral("posPage"));
    m_frame = installScreenFrame(this, buildContent(), QStringLiteral("Nouvelle vente"), QStringLiteral("pos"), m_isOnline);

    connect(&CartService::instance().items(), &ListNotifierSignal::changed, this, &PosPage::onCartChanged);
    hydrateFastFromMemory();
    connect(&TrcDebouncedSyncController::instance(), &TrcDebouncedSyncController::dataChanged, this,
            [this] { launchDetached(reloadOnDataChanged()); });
    connect(&SettingsService::instance(), &SettingsService::facturationSettingsChanged, this, [this] { refresh(); });
    refreshCatalogue();
    refresh();
    QTimer::singleShot(0, this, [this] {
        ensureSearchTexts();
        launchDetached(load());
    });
}

PosPage::~PosPage() = default;

QWidget* PosPage::buildContent()
{
    m_states = new QStackedWidget;
    m_states->setObjectName(QStringLiteral("posBody"));
    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("posLoading"));
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new CircularProgress(40, 4, loading), 0, Qt::AlignCenter);
    m_states->addWidget(loading);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("posContent"));
    m_content->installEventFilter(this);
    m_header = buildHeader();
    m_catalogue = buildCatalogueCard();
    CartPanel::Actions actions;
    actions.onQty = [this](const QString& uuid, int delta) { changeQuantity(uuid, delta); };
    actions.onRemove = [this](const QString& uuid) { removeFromCart(uuid); };
    actions.onDiscountChanged = [this](double value) { setDiscount(value); };
    actions.onPickClient = [this] { launchDetached(showClientSelector()); };
    actions.onPickCaisse = [this] { launchDetached(showCaisseSelector()); };
    actions.onPaymentMethodChanged = [this](PaymentMethod method) { changePaymentMethod(method); };
    m_cartPanel = new CartPanel(std::move(actions));
    m_bar = new CheckoutBar;
    m_bar->setOnPressed([this] { return onCheckoutPressed(); });
    m_clearButton = new QToolButton;
    m_clearButton->setObjectName(QStringLiteral("clearCartButton"));
    m_clearButton->setToolTip(QStringLiteral("Vider le panier"));
    m_clearButton->setIcon(lineIcon(LineIcon::refresh));
    m_clearButton->setFixedSize(62, 62);
    m_clearButton->setStyleSheet(QStringLiteral("QToolButton { border-radius: 31px; border: 1px solid palette(mid);"
                                                " background: palette(base); }"));
    connect(m_clearButton, &QToolButton::clicked, this, [this] { launchDetached(clearCart()); });

    // Wide: header over a row of the catalogue and the cart column.
    m_wideBox = new QWidget(m_content);
    auto* wideColumn = new QVBoxLayout(m_wideBox);
    wideColumn->setContentsMargins(10, 10, 10, 10);
    wideColumn->setSpacing(10);
    auto* wideRow = new QHBoxLayout;
    wideRow->setSpacing(10);
    wideColumn->addLayout(wideRow, 1);
    m_wideRight = new QVBoxLayout;
    m_wideRight->setSpacing(10);
    wideRow->addLayout(m_wideRight);

    // Narrow: one scrolling column; the bar floats over its bottom edge.
    m_narrowScroll = new QScrollArea(m_content);
    m_narrowScroll->setObjectName(QStringLiteral("posNarrowScroll"));
    m_narrowScroll->setWidgetResizable(true);
    m_narrowScroll->setFrameShape(QFrame::NoFrame);
    m_narrowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* narrowInner = new QWidget;
    m_narrowColumn = new QVBoxLayout(narrowInner);
    m_narrowColumn->setContentsMargins(10, 10, 10, kNarrowBottomSpace);
    m_narrowColumn->setSpacing(10);
    m_narrowScroll->setWidget(narrowInner);
    m_floatingBar = new QWidget(m_content);
    m_floatingBar->setObjectName(QStringLiteral("posFloatingBar"));
    auto* floatingRow = new QHBoxLayout(m_floatingBar);
    floatingRow->setContentsMargins(0, 0, 0, 0);
    floatingRow->setSpacing(10);

    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(m_wideBox);
    contentLayout->addWidget(m_narrowScroll);
    m_wide = false; // so that the first call places every part
    applyLayout(true);
    m_states->addWidget(m_content);
    auto* failed = new QLabel(QStringLiteral("Erreur daffichage POS"));
    failed->setObjectName(QStringLiteral("posDisplayError"));
    failed->setAlignment(Qt::AlignCenter);
    m_states->addWidget(failed);
    return m_states;
}

QWidget* PosPage::buildHeader()
{
    QFrame* card = surfaceCard(QStringLiteral("posHeader"));
    auto* row = new WrapLayout(10, card);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(heavyTitle(QStringLiteral("POS"), card));
    m_onlineChip = infoChip(QStringLiteral("onlineChip"), card);
    m_countChip = infoChip(QStringLiteral("cartCountChip"), card);
    m_caisseChip = infoChip(QStringLiteral("caisseChip"), card);
    row->addWidget(m_onlineChip);
    row->addWidget(m_countChip);
    row->addWidget(m_caisseChip);
    return card;
}

QWidget* PosPage::buildCatalogueCard()
{
    QFrame* card = surfaceCard(QStringLiteral("catalogueCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(card);
    icon->setPixmap(lineIcon(LineIcon::storefront, ThemeColors::primary(this)).pixmap(26, 26));
    titleRow->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(heavyTitle(QStringLiteral("Catalogue"), card));
    m_catalogueCount = new QLabel(card);
    m_catalogueCount->setObjectName(QStringLiteral("catalogueCountLabel"));
    titles->addWidget(m_catalogueCount);
    titleRow->addLayout(titles, 1);
    column->addLayout(titleRow);

    ProductGrid::Actions actions;
    actions.onAdd = [this](const Produit& product) { addToCart(product); };
    actions.onSearchChanged = [this](const QString& text) { filter(text); };
    actions.onLastTicket = [this] { launchDetached(showLastTicket()); };
    actions.onScan = [this] { launchDetached(scanBarcodeAndAddToCart()); };
    m_grid = new ProductGrid(std::move(actions), card);
    column->addWidget(m_grid, 1);
    return card;
}

void PosPage::applyLayout(bool wide)
{
    if (wide == m_wide)
        return;
    m_wide = wide;
    m_wideBox->setVisible(wide);
    m_narrowScroll->setVisible(!wide);
    m_floatingBar->setVisible(!wide);
    m_grid->setBoundedHeight(wide);
    m_cartPanel->setBoundedHeight(wide);
    if (wide) {
        auto* column = static_cast<QVBoxLayout*>(m_wideBox->layout());
        column->insertWidget(0, m_header);
        auto* row = static_cast<QHBoxLayout*>(column->itemAt(1)->layout());
        row->insertWidget(0, m_catalogue, 7);
        m_wideRight->addWidget(m_cartPanel, 1);
        m_wideRight->addWidget(m_bar);
        m_clearButton->setParent(m_content);
        m_clearButton->hide();
    } else {
        m_narrowColumn->addWidget(m_header);
        m_narrowColumn->addWidget(m_catalogue);
        m_narrowColumn->addWidget(m_cartPanel);
        m_narrowColumn->addStretch(1);
        auto* floating = static_cast<QHBoxLayout*>(m_floatingBar->layout());
        floating->addWidget(m_bar, 1);
        floating->addWidget(m_clearButton);
        m_clearButton->show();
    }
    m_header->show();
    m_catalogue->show();
    m_cartPanel->show();
    m_bar->show();
}

void PosPage::placeFloatingBar()
{
    if (m_wide)
        return;
    const int height = 62;
    m_floatingBar->setGeometry(kFloatingMargin, m_content->height() - kFloatingMargin - height,
                               m_content->width() - 2 * kFloatingMargin, height);
    m_floatingBar->raise();
}

void PosPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { relayout(); });
}

// The body is sized by the frame after the page itself: its own resizes
// decide the layout and keep the floating bar at its foot.
bool PosPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { relayout(); });
    return QWidget::eventFilter(watched, event);
}

void PosPage::relayout()
{
    const int width = m_content->width() > 0 ? m_content->width() : this->width();
    applyLayout(width >= kWideWidth);
    if (m_wide) {
        for (int i = 0; i < m_wideRight->count(); ++i) {
            if (QWidget* widget = m_wideRight->itemAt(i)->widget())
                widget->setFixedWidth(width >= kLargeWidth ? 450 : 410);
        }
    } else {
        m_cartPanel->setMinimumWidth(0);
        m_cartPanel->setMaximumWidth(QWIDGETSIZE_MAX);
        m_bar->setMinimumWidth(0);
        m_bar->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    placeFloatingBar();
}

std::vector<Produit> PosPage::filteredProducts() const
{
    std::vector<Produit> shown;
    shown.reserve(m_filteredRows.size());
    for (int row : m_filteredRows)
        shown.push_back(m_products->at(static_cast<std::size_t>(row)));
    return shown;
}

QString PosPage::electronicPaymentHint() const
{
    return m_electronicPaymentChecking ? QString::fromLatin1(kCheckingHint) : m_electronicPaymentHint;
}

MoneyTotals PosPage::totals() const
{
    return PosCheckout::totals(m_cart, m_discount, SettingsService::instance().facturationSettings().tvaPercent);
}

bool PosPage::canCheckout() const
{
    return !m_cart.empty() && PosSession::caisse().has_value();
}

std::optional<Caisse> PosPage::currentCaisse() const
{
    if (m_caisses.empty())
        return std::nullopt;
    for (const Caisse& caisse : m_caisses) {
        if (m_selectedCaisseId && caisse.id == *m_selectedCaisseId)
            return caisse;
    }
    return m_caisses.front();
}

void PosPage::setProducts(std::vector<Produit> products)
{
    setProducts(makeSharedList(std::move(products)));
}

void PosPage::setProducts(SharedList<Produit> products)
{
    if (products == m_products)
        return;
    m_products = std::move(products);
    m_searchTexts.clear();
    m_searchTextsReady = false;
}

void PosPage::ensureSearchTexts()
{
    if (m_searchTextsReady)
        return;
    m_searchTexts.clear();
    m_searchTexts.reserve(m_products->size());
    for (const Produit& product : *m_products)
        m_searchTexts.push_back(PosCatalog::searchText(product));
    m_searchTextsReady = true;
}

std::vector<int> PosPage::rowsFor(const QString& query)
{
    if (query.trimmed().isEmpty()) {
        std::vector<int> rows(m_products->size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<int>(i);
        return rows;
    }
    ensureSearchTexts();
    return PosCatalog::filterRows(m_searchTexts, query);
}

void PosPage::filter(const QString& query)
{
    m_query = query;
    m_filteredRows = rowsFor(query);
    refreshCatalogue();
}

void PosPage::refreshCatalogue()
{
    m_grid->setProducts(m_products, m_filteredRows);
    m_catalogueCount->setText(PosCatalog::countText(m_filteredRows.size()));
}

void PosPage::refresh()
{
    try {
        refreshScreen();
    } catch (const std::exception& e) {
        qWarning() << "POS_DISPLAY_FAILED" << e.what();
        m_states->setCurrentIndex(2);
    }
}

void PosPage::refreshScreen()
{
    const bool hasData = !m_products->empty() || !m_filteredRows.empty() || !m_clients.empty() || !m_caisses.empty()
        || !m_cart.empty();
    m_states->setCurrentIndex(m_loading && !hasData ? 0 : 1);

    m_onlineChip->setText(m_isOnline ? QStringLiteral("Connecte") : QStringLiteral("Hors ligne"));
    std::int64_t units = 0;
    for (const CartItem& item : m_cart)
        units += item.quantity;
    m_countChip->setText(QString::number(units) + QStringLiteral(" art."));
    const std::optional<Caisse> caisse = currentCaisse();
    m_caisseChip->setText(caisse ? QString::fromStdString(caisse->nom) : QStringLiteral("Choisir caisse"));

    if (m_stockChanged) {
        m_grid->setStock(m_stock);
        m_stockChanged = false;
    }
    CartPanel::State state;
    state.items = m_cart;
    state.subtotal = totals().subtotal.toDouble();
    state.discount = m_discount;
    state.paymentMethod = m_paymentMethod;
    state.electronicPaymentAvailable = m_isOnline && m_electronicPaymentAvailable;
    state.electronicPaymentHint = electronicPaymentHint();
    state.caisse = caisse;
    m_cartPanel->setState(std::move(state));
    m_bar->setTotal(totals().total);
    m_bar->setCheckoutEnabled(canCheckout());
}
