/*
 * Puts a search bar above a stack of two pages, the tile view and an empty panel, and links them
 * to the callbacks in m_actions. Products and stock go straight to the model; its reset signal
 * decides which page is visible. Input takes the other way: a click becomes tap(), which marks the
 * tile through the delegate and calls onAdd after a short delay, while search text is passed out
 * for the owner to answer with a new setProducts(). Callbacks may be left empty, as each is tested
 * before its call.
 */
#include "widgets/product_grid.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"
#include "widgets/product_grid_view.h"
#include "widgets/product_tile_delegate.h"
#include "widgets/search_field.h"
#include "widgets/wrap_layout.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

ProductGrid::ProductGrid(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("productGrid"));
    m_model = new ProductGridModel(this);
    m_delegate = new ProductTileDelegate(this);
    auto* column = columnLayout(this, {0, 0, 0, 0}, 8);
    column->addWidget(buildSearchBar());

    // The view is created without a parent; adding it to the stack below gives it one, and with it
    // an owner. The empty panel is handled in the same way.
    m_view = new ProductGridView(m_model, m_delegate);
    connect(m_view, &QListView::clicked, this, [this](const QModelIndex& index) { tap(index.row()); });
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_view);
    m_empty = buildEmptyPanel();
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);
    // Only setProducts() resets the model, so a stock update never switches pages. The direct call
    // that follows is needed because the stack starts on its first page, the view, while the model
    // still has no rows.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ProductGrid::refreshEmpty);
    refreshEmpty();
}

QWidget* ProductGrid::buildSearchBar()
{
    auto* bar = new QWidget(this);
    auto* row = new WrapLayout(8, bar);
    m_search = new SearchField(QStringLiteral("Rechercher..."), bar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setMinimumWidth(240);
    m_search->setMaximumWidth(720);
    // The action is looked up by object name inside the search field, so the tooltip is simply
    // skipped when no such action is found.
    if (auto* clear = m_search->findChild<QAction*>(QStringLiteral("clearSearchAction")))
        clear->setToolTip(QStringLiteral("Effacer"));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_actions.onSearchChanged)
            m_actions.onSearchChanged(text);
    });
    auto* scan = new QPushButton(lineIcon(LineIcon::appsGrid), QStringLiteral("Scanner"), bar);
    scan->setObjectName(QStringLiteral("scanButton"));
    scan->setDefault(true);
    connect(scan, &QPushButton::clicked, this, [this] {
        if (m_actions.onScan)
            m_actions.onScan();
    });
    auto* last = new QPushButton(lineIcon(LineIcon::receipt), QStringLiteral("Dernier ticket"), bar);
    last->setObjectName(QStringLiteral("lastTicketButton"));
    connect(last, &QPushButton::clicked, this, [this] {
        if (m_actions.onLastTicket)
            m_actions.onLastTicket();
    });
    row->addWidget(m_search);
    row->addWidget(scan);
    row->addWidget(last);
    return bar;
}

QWidget* ProductGrid::buildEmptyPanel()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("emptyCatalog"));
    auto* column = new QVBoxLayout(panel);
    column->addStretch(1);
    auto* icon = new QLabel(panel);
    icon->setPixmap(lineIcon(LineIcon::warehouse, ThemeColors::primary(this)).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Aucun produit a afficher"), panel);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Verifie la recherche ou ajoute un produit dans le catalogue."), panel);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* reset = new QPushButton(lineIcon(LineIcon::refresh), QStringLiteral("Reinitialiser la recherche"), panel);
    reset->setObjectName(QStringLiteral("resetSearchButton"));
    reset->setFlat(true);
    connect(reset, &QPushButton::clicked, this, &ProductGrid::resetSearch);
    column->addWidget(reset, 0, Qt::AlignCenter);
    column->addStretch(1);
    return panel;
}

// Reports an empty search in either state of the field. With text present, clear() triggers the
// report by itself, and returning early prevents a second one. An already empty field emits no
// textChanged, so the callback is called directly.
void ProductGrid::resetSearch()
{
    if (!m_search->text().isEmpty()) {
        m_search->clear(); // reports the empty text through textChanged
        return;
    }
    if (m_actions.onSearchChanged)
        m_actions.onSearchChanged(QString());
}

void ProductGrid::setProducts(SharedList<Produit> all, std::vector<int> rows)
{
    m_model->setProducts(std::move(all), std::move(rows));
}

void ProductGrid::setStock(ProductGridModel::StockMap stock)
{
    m_model->setStock(std::move(stock));
}

void ProductGrid::setBoundedHeight(bool bounded)
{
    m_view->setBoundedHeight(bounded);
    // The stack has to follow the view: expanding to share the space when bounded, or keeping to
    // its preferred height when the view fixes its own height from its rows.
    m_stack->setSizePolicy(QSizePolicy::Expanding, bounded ? QSizePolicy::Expanding : QSizePolicy::Preferred);
}

bool ProductGrid::isEmptyPanelShown() const
{
    return m_stack->currentWidget() == m_empty;
}

void ProductGrid::refreshEmpty()
{
    m_stack->setCurrentWidget(m_model->rowCount() == 0 ? m_empty : static_cast<QWidget*>(m_view));
}

// Runs the press animation and the add in sequence. With the default delays, the product is added
// at 80 ms and the tile returns to full size about 70 ms later.
void ProductGrid::tap(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row);
    // A product whose stock is not known yet counts as unavailable too, so its tile ignores taps
    // until a figure above 0 arrives.
    if (!index.data(ProductGridModel::AvailableRole).toBool())
        return;
    // Product and key are copied before waiting, since setProducts() may replace the rows during
    // the delay. A row number or reference could then point at another product, while the key
    // still finds the same tile after a reorder.
    const Produit product = m_model->product(row);
    const QString key = index.data(ProductGridModel::KeyRole).toString();
    m_delegate->setPressedKey(key);
    m_view->viewport()->update();
    // Passing `this` as the timer's context drops the pending call if the grid is destroyed first.
    QTimer::singleShot(pressDelay, this, [this, product] {
        if (m_actions.onAdd)
            m_actions.onAdd(product);
        QTimer::singleShot(releaseDelay, this, [this] {
            m_delegate->setPressedKey(QString());
            m_view->viewport()->update();
        });
    });
}
