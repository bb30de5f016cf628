/*
 * Builds the sales screen once and keeps it in step with the cart, the settings and the loaded
 * data. A single set of widgets (header, catalogue, cart panel, checkout bar) is moved between a
 * wide and a narrow arrangement as the content's width changes. User actions come in as callbacks
 * from the child widgets. In the other direction, refresh copies cart, payment and register state
 * into them, while refreshCatalogue handles the product list alone. Both write through m_ui, so
 * the content has to be built before either runs.
 */
#include "pages/sale/pos_page.h"

#include "core/logging/best_effort.h"
#include "core/session/pos_session.h"
#include "core/utils/async_task.h"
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
// Must exceed the floating bar's height plus its margin, 62 + 12 = 74. With 92, the end of the
// scrolled column stays 18 pixels clear of the bar.
constexpr int kNarrowBottomSpace = 92;

// The rule is tied to the object name because labels are QFrames too and would otherwise each get
// the card's border. The card has no parent until a layout takes it.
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
    // Chips show data such as the register's name, which must not be read as markup.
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

// The values are matched to Services by position, so their order here has to follow its
// declaration.
PosPage::Services PosPage::processWide()
{
    return {CartService::instance(), SettingsService::instance(), NetworkService::instance(),
            DataChangedBroadcast::instance(), MemoryCacheService::instance(), ProduitRepository::instance(),
            ClientRepository::instance(), CaisseRepository::instance(), FactureRepository::instance(), Clock::instance()};
}

PosPage::PosPage(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("posPage"));
    m_ui.frame = installScreenFrame(this, buildContent(), QStringLiteral("Nouvelle vente"), QStringLiteral("pos"),
                                    m_payment.online);

    connect(&m_services.cart.items(), &ListNotifierSignal::changed, this, &PosPage::onCartChanged);
    // Runs before the two refresh calls below, so whatever it puts in the members is already on
    // the screen when the page first appears.
    hydrateFastFromMemory();
    connect(&m_services.dataChanges, &DataChangedBroadcast::dataChanged, this,
            [this] { launchDetached(reloadOnDataChanged()); });
    // A refresh is enough here, because totals reads the tax rate afresh on each call.
    connect(&m_services.settings, &SettingsService::facturationSettingsChanged, this, [this] { refresh(); });
    refreshCatalogue();
    refresh();
    // The zero delay lets the constructor finish and control return to the event loop before
    // loading starts. With this as context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_products.ensureSearchTexts();
        launchDetached(load());
    });
}

PosPage::~PosPage() = default;

QWidget* PosPage::buildContent()
{
    // The order of addWidget matters: refresh and refreshScreen select these pages by number, 0
    // for loading, 1 for the content and 2 for the display error.
    m_ui.states = new QStackedWidget;
    m_ui.states->setObjectName(QStringLiteral("posBody"));
    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("posLoading"));
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->addWidget(new CircularProgress(40, 4, loading), 0, Qt::AlignCenter);
    m_ui.states->addWidget(loading);

    m_ui.content = new QWidget;
    m_ui.content->setObjectName(QStringLiteral("posContent"));
    m_ui.content->installEventFilter(this);
    m_ui.header = buildHeader();
    m_ui.catalogue = buildCatalogueCard();
    CartPanel::Actions actions;
    actions.onQty = [this](const QString& uuid, int delta) { changeQuantity(uuid, delta); };
    actions.onRemove = [this](const QString& uuid) { removeFromCart(uuid); };
    actions.onDiscountChanged = [this](double value) { setDiscount(value); };
    actions.onPickClient = [this] { launchDetached(showClientSelector()); };
    actions.onPickCaisse = [this] { launchDetached(showCaisseSelector()); };
    actions.onPaymentMethodChanged = [this](PaymentMethod method) { changePaymentMethod(method); };
    m_ui.cartPanel = new CartPanel(std::move(actions));
    m_ui.bar = new CheckoutBar;
    m_ui.bar->setOnPressed([this] { return onCheckoutPressed(); });
    m_ui.clearButton = new QToolButton;
    m_ui.clearButton->setObjectName(QStringLiteral("clearCartButton"));
    m_ui.clearButton->setToolTip(QStringLiteral("Vider le panier"));
    m_ui.clearButton->setIcon(lineIcon(LineIcon::refresh));
    // A radius of 31 on a side of 62 gives a circle, as high as the floating bar set in
    // placeFloatingBar.
    m_ui.clearButton->setFixedSize(62, 62);
    m_ui.clearButton->setStyleSheet(QStringLiteral("QToolButton { border-radius: 31px; border: 1px solid palette(mid);"
                                                " background: palette(base); }"));
    connect(m_ui.clearButton, &QToolButton::clicked, this, [this] { launchDetached(clearCart()); });

    // Wide: header over a row of the catalogue and the cart column.
    m_ui.wideBox = new QWidget(m_ui.content);
    auto* wideColumn = new QVBoxLayout(m_ui.wideBox);
    wideColumn->setContentsMargins(10, 10, 10, 10);
    wideColumn->setSpacing(10);
    auto* wideRow = new QHBoxLayout;
    wideRow->setSpacing(10);
    wideColumn->addLayout(wideRow, 1);
    // Stays empty until applyLayout puts the cart panel and the checkout bar in it.
    m_ui.wideRight = new QVBoxLayout;
    m_ui.wideRight->setSpacing(10);
    wideRow->addLayout(m_ui.wideRight);

    // Narrow: one scrolling column; the bar floats over its bottom edge.
    m_ui.narrowScroll = new QScrollArea(m_ui.content);
    m_ui.narrowScroll->setObjectName(QStringLiteral("posNarrowScroll"));
    m_ui.narrowScroll->setWidgetResizable(true);
    m_ui.narrowScroll->setFrameShape(QFrame::NoFrame);
    m_ui.narrowScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* narrowInner = new QWidget;
    m_ui.narrowColumn = new QVBoxLayout(narrowInner);
    m_ui.narrowColumn->setContentsMargins(10, 10, 10, kNarrowBottomSpace);
    m_ui.narrowColumn->setSpacing(10);
    m_ui.narrowScroll->setWidget(narrowInner);
    // A child of the content but left out of its layout, so that it can lie over the scroll area;
    // placeFloatingBar sets its geometry by hand.
    m_ui.floatingBar = new QWidget(m_ui.content);
    m_ui.floatingBar->setObjectName(QStringLiteral("posFloatingBar"));
    auto* floatingRow = new QHBoxLayout(m_ui.floatingBar);
    floatingRow->setContentsMargins(0, 0, 0, 0);
    floatingRow->setSpacing(10);

    auto* contentLayout = new QVBoxLayout(m_ui.content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->addWidget(m_ui.wideBox);
    contentLayout->addWidget(m_ui.narrowScroll);
    m_ui.wide = false; // so that the first call places every part
    // Also gives an owner to the parts created above without a parent. The real width is not known
    // yet; relayout corrects the choice later.
    applyLayout(true);
    m_ui.states->addWidget(m_ui.content);
    auto* failed = new QLabel(QStringLiteral("Erreur daffichage POS"));
    failed->setObjectName(QStringLiteral("posDisplayError"));
    failed->setAlignment(Qt::AlignCenter);
    m_ui.states->addWidget(failed);
    return m_ui.states;
}

// The chips are left empty here; refreshScreen fills them.
QWidget* PosPage::buildHeader()
{
    QFrame* card = surfaceCard(QStringLiteral("posHeader"));
    auto* row = new WrapLayout(10, card);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(heavyTitle(QStringLiteral("POS"), card));
    m_ui.onlineChip = infoChip(QStringLiteral("onlineChip"), card);
    m_ui.countChip = infoChip(QStringLiteral("cartCountChip"), card);
    m_ui.caisseChip = infoChip(QStringLiteral("caisseChip"), card);
    row->addWidget(m_ui.onlineChip);
    row->addWidget(m_ui.countChip);
    row->addWidget(m_ui.caisseChip);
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
    m_ui.catalogueCount = new QLabel(card);
    m_ui.catalogueCount->setObjectName(QStringLiteral("catalogueCountLabel"));
    titles->addWidget(m_ui.catalogueCount);
    titleRow->addLayout(titles, 1);
    column->addLayout(titleRow);

    ProductGrid::Actions actions;
    actions.onAdd = [this](const Produit& product) { addToCart(product); };
    actions.onSearchChanged = [this](const QString& text) { filter(text); };
    actions.onLastTicket = [this] { launchDetached(showLastTicket()); };
    actions.onScan = [this] { launchDetached(scanBarcodeAndAddToCart()); };
    m_ui.grid = new ProductGrid(std::move(actions), card);
    column->addWidget(m_ui.grid, 1);
    return card;
}

// Moves the shared widgets into the wide or the narrow arrangement. Nothing happens when the mode
// is unchanged, so relayout can call it on every resize. Adding a widget to the other layout also
// takes it out of the old one and changes its parent, so no part is ever in both.
void PosPage::applyLayout(bool wide)
{
    if (wide == m_ui.wide)
        return;
    m_ui.wide = wide;
    m_ui.wideBox->setVisible(wide);
    m_ui.narrowScroll->setVisible(!wide);
    m_ui.floatingBar->setVisible(!wide);
    m_ui.grid->setBoundedHeight(wide);
    m_ui.cartPanel->setBoundedHeight(wide);
    if (wide) {
        auto* column = static_cast<QVBoxLayout*>(m_ui.wideBox->layout());
        column->insertWidget(0, m_ui.header);
        // The row is at index 1 only because the header has just been inserted at 0. Keep these
        // steps in this order, or the cast gets the wrong item.
        auto* row = static_cast<QHBoxLayout*>(column->itemAt(1)->layout());
        // Only the catalogue has a stretch factor, so it takes the width left over by the fixed
        // cart column.
        row->insertWidget(0, m_ui.catalogue, 7);
        m_ui.wideRight->addWidget(m_ui.cartPanel, 1);
        m_ui.wideRight->addWidget(m_ui.bar);
        // Takes the button out of the floating bar's layout while keeping it owned by the content.
        m_ui.clearButton->setParent(m_ui.content);
        m_ui.clearButton->hide();
    } else {
        m_ui.narrowColumn->addWidget(m_ui.header);
        m_ui.narrowColumn->addWidget(m_ui.catalogue);
        m_ui.narrowColumn->addWidget(m_ui.cartPanel);
        m_ui.narrowColumn->addStretch(1);
        auto* floating = static_cast<QHBoxLayout*>(m_ui.floatingBar->layout());
        floating->addWidget(m_ui.bar, 1);
        floating->addWidget(m_ui.clearButton);
        m_ui.clearButton->show();
    }
    // Qt hides a widget when its parent changes, so each moved part has to be shown again.
    m_ui.header->show();
    m_ui.catalogue->show();
    m_ui.cartPanel->show();
    m_ui.bar->show();
}

// Pins the bar to the foot of the content, in narrow mode only. For a content of 400 by 700 it
// lies at x 12, y 700 - 12 - 62 = 626, with a width of 376. It is raised so that the scroll area
// cannot cover it.
void PosPage::placeFloatingBar()
{
    if (m_ui.wide)
        return;
    const int height = 62;
    m_ui.floatingBar->setGeometry(kFloatingMargin, m_ui.content->height() - kFloatingMargin - height,
                                  m_ui.content->width() - 2 * kFloatingMargin, height);
    m_ui.floatingBar->raise();
}

void PosPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Deferred until the resize has been handled, when the child widgets have their new sizes.
    QTimer::singleShot(0, this, [this] { relayout(); });
}

// The body is sized by the frame after the page itself: its own resizes
// decide the layout and keep the floating bar at its foot.
bool PosPage::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the widget does. Moving widgets right here would change the
    // tree in the middle of its resize, so the work is put off, and the event still goes on to its
    // target.
    if (watched == m_ui.content && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { relayout(); });
    return QWidget::eventFilter(watched, event);
}

// Chooses the arrangement from the current width, then sets the widths that go with it and places
// the floating bar. The order matters, as the later steps read the mode that applyLayout has
// stored.
void PosPage::relayout()
{
    // The content may still have no width before its first layout; the page's own width then
    // stands in.
    const int width = m_ui.content->width() > 0 ? m_ui.content->width() : this->width();
    applyLayout(width >= kWideWidth);
    if (m_ui.wide) {
        // Panel and bar get the same width so that their edges line up: 450 from kLargeWidth up,
        // 410 below it.
        for (int i = 0; i < m_ui.wideRight->count(); ++i) {
            if (QWidget* widget = m_ui.wideRight->itemAt(i)->widget())
                widget->setFixedWidth(width >= kLargeWidth ? 450 : 410);
        }
    } else {
        // Undoes setFixedWidth, which sets both the minimum and the maximum. Without this, the
        // parts would keep their 410 or 450 pixels in the narrow column.
        m_ui.cartPanel->setMinimumWidth(0);
        m_ui.cartPanel->setMaximumWidth(QWIDGETSIZE_MAX);
        m_ui.bar->setMinimumWidth(0);
        m_ui.bar->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    placeFloatingBar();
}

// While a check is running its own text takes precedence over the stored hint, which may describe
// an earlier result.
QString PosPage::electronicPaymentHint() const
{
    return m_payment.checking ? QString::fromLatin1(kCheckingHint) : m_payment.hint;
}

// Computed anew from the cart, the discount and the tax rate on each call; nothing is cached that
// could go stale.
MoneyTotals PosPage::totals() const
{
    return PosCheckout::totals(*m_services.cart.items().value(), m_services.cart.discount(),
                               m_services.settings.facturationSettings().tvaPercent);
}

// Asks for a register in PosSession. The one currentCaisse falls back to for display does not
// count here.
bool PosPage::canCheckout() const
{
    return !m_services.cart.items().value()->empty() && PosSession::caisse().has_value();
}

// Gives the chosen register, or the first one when none is chosen or the chosen id is not in the
// list. With ids 3 and 7, a choice of 7 gives 7, while a choice of 9 gives 3. An empty list gives
// nothing.
std::optional<Caisse> PosPage::currentCaisse() const
{
    if (m_data.caisses.empty())
        return std::nullopt;
    for (const Caisse& caisse : m_data.caisses) {
        if (m_sale.caisseId && caisse.id == *m_sale.caisseId)
            return caisse;
    }
    return m_data.caisses.front();
}

void PosPage::filter(const QString& query)
{
    m_products.filter(query);
    refreshCatalogue();
}

// Passes on both the full list and the filtered rows; the count is that of the rows. refresh does
// not do this, so code that changes m_products has to call this method too.
void PosPage::refreshCatalogue()
{
    m_ui.grid->setProducts(m_products.all(), m_products.rows());
    m_ui.catalogueCount->setText(PosCatalog::countText(m_products.rows().size()));
}

// An exception while updating switches to the error page instead of leaving the event handler. The
// state is not final: the next refresh that succeeds selects page 0 or 1 again.
void PosPage::refresh()
{
    try {
        refreshScreen();
    } catch (const std::exception& e) {
        qWarning() << "POS_DISPLAY_FAILED" << e.what();
        m_ui.states->setCurrentIndex(2);
    }
}

void PosPage::refreshScreen()
{
    // Held for the whole refresh: a publication meanwhile cannot free it.
    const SharedList<CartItem> lines = m_services.cart.items().value();
    // Any data at all counts, even a cart line alone. The loading page therefore shows only while
    // there is nothing to display, and a reload keeps the content visible.
    const bool hasData = !m_products.empty() || !m_products.rows().empty() || !m_data.clients.empty()
        || !m_data.caisses.empty() || !lines->empty();
    m_ui.states->setCurrentIndex(m_data.loading && !hasData ? 0 : 1);

    m_ui.onlineChip->setText(m_payment.online ? QStringLiteral("Connecte") : QStringLiteral("Hors ligne"));
    // Counts units, not lines: two lines with quantities 2 and 3 show "5 art.".
    std::int64_t units = 0;
    for (const CartItem& item : *lines)
        units += item.quantity;
    m_ui.countChip->setText(QString::number(units) + QStringLiteral(" art."));
    const std::optional<Caisse> caisse = currentCaisse();
    m_ui.caisseChip->setText(caisse ? QString::fromStdString(caisse->nom) : QStringLiteral("Choisir caisse"));

    // Stock goes to the grid only when it has changed. The flag is cleared after setStock, so if
    // that call throws, the next refresh tries again.
    if (m_data.stockChanged) {
        m_ui.grid->setStock(m_data.stock);
        m_data.stockChanged = false;
    }
    CartPanel::State state;
    state.items = *lines;
    state.subtotal = totals().subtotal.toDouble();
    state.discount = m_services.cart.discount();
    state.paymentMethod = m_sale.method;
    // Both conditions are needed: an earlier positive answer must not keep electronic payment open
    // once the connection is lost.
    state.electronicPaymentAvailable = m_payment.online && m_payment.electronicAvailable;
    state.electronicPaymentHint = electronicPaymentHint();
    state.caisse = caisse;
    m_ui.cartPanel->setState(std::move(state));
    m_ui.bar->setTotal(totals().total);
    m_ui.bar->setCheckoutEnabled(canCheckout());
}
