/*
 * Builds a searchable grid of activity cards and loads the sample data of the card the user
 * confirms. The constructor makes one card per template, once; after that placeCards() alone
 * decides which cards show and in which cell, from the search text and the page width. A click
 * runs _start(), which asks for confirmation, raises the busy layer, applies the template and pops
 * the page with true. m_columns holds the column count of the last layout, so a resize that keeps
 * the count moves nothing.
 */
#include "pages/entry/demo_sector_selection_page.h"

#include "core/feedback/feedback_type.h"
#include "core/utils/async_task.h"
#include "pages/account/go_real_workspace_page.h"
#include "pages/account/snack_bar.h"
#include "pages/entry/entry_card_parts.h"
#include "services/sandbox_service.h"
#include "ui/box_layouts.h"
#include "ui/navigation_stack.h"
#include "ui/theme_colors.h"
#include "widgets/busy_layer.h"
#include "widgets/confirm_dialog.h"
#include "widgets/demo_activity_card.h"
#include "widgets/frameless_scroll.h"
#include "widgets/line_icons.h"
#include "widgets/ordamontex_layout.h"
#include "widgets/search_field.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

DemoSectorSelectionPage::DemoSectorSelectionPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("demoSectorSelectionPage"));
    const QColor primary = ThemeColors::primary(this);
    auto* content = new QWidget;
    auto* column = columnLayout(content, {16, 16, 16, 16}, 12);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("sectorHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    // The #sectorHeader selector keeps the tint and the rounded corners off the widgets inside the
    // header. HexArgb keeps the 8 % opacity in the colour text; the default name() would drop the
    // alpha and paint a solid block.
    header->setStyleSheet(QStringLiteral("#sectorHeader { background: %1; border-radius: 16px; }")
                              .arg(ThemeColors::withOpacity(primary, 0.08).name(QColor::HexArgb)));
    auto* headerRow = rowLayout(header, {16, 14, 16, 14}, 14);
    auto* tune = new QLabel;
    tune->setPixmap(lineIcon(LineIcon::sliders, primary).pixmap(30, 30));
    headerRow->addWidget(tune, 0, Qt::AlignTop);
    auto* headerColumn = new QVBoxLayout;
    headerRow->addLayout(headerColumn, 1);
    headerColumn->addWidget(entryCardText(QStringLiteral("Choisissez votre secteur dactivite"), QString(), 20, QFont::Bold));
    headerColumn->addWidget(entryCardText(
        QStringLiteral("Choisissez votre activite pour preparer une demonstration adaptee a votre metier."), QString(),
        14, QFont::Normal));
    headerColumn->addWidget(entryCardText(QStringLiteral("Les donnees dexemple restent separees de vos vraies donnees."),
                                          QString(), 14, QFont::Bold));
    column->addWidget(header);

    auto* search = new SearchField(QStringLiteral("Rechercher un secteur : pharmacie, snack, depot..."));
    search->setObjectName(QStringLiteral("sectorSearchField"));
    // No real column count is -1, so this gets placeCards() past its early return. Without it,
    // typing would leave the cards as they are until a resize changed the column count.
    connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_search = text;
        m_columns = -1;
        placeCards();
    });
    column->addWidget(search);

    m_grid = new QGridLayout;
    m_grid->setSpacing(10);
    // Cards are appended in template order, and placeCards() and shownCodes() walk the same list,
    // so the order on screen follows from this loop.
    for (const SandboxActivityTemplate& activity : SandboxService::templates()) {
        const QString iconName = _iconFor(activity);
        auto* card = new DemoActivityCard(
            activity, {DemoActivityCard::iconNamed(iconName, primary), iconName, 42, 0.12, false});
        card->setObjectName(QStringLiteral("sectorCard_") + activity.code);
        // The activity is captured by copy and passed on by value, so a running _start() owns its
        // template however long it stays suspended.
        connect(card, &QAbstractButton::clicked, this, [this, activity] { launchDetached(_start(activity)); });
        m_cards << card;
    }
    column->addLayout(m_grid);

    auto* realData = new QPushButton(lineIcon(LineIcon::person, primary), QStringLiteral("Commencer avec mes vraies donnees"));
    realData->setObjectName(QStringLiteral("realDataButton"));
    realData->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; padding: 9px 16px; "
                                           "color: %1; font-weight: 600; background: transparent; }")
                                .arg(primary.name()));
    connect(realData, &QPushButton::clicked, this, [this] {
        // Pushed on top: this screen stays for the way back.
        if (NavigationStack* stack = NavigationStack::of(this))
            launchDetached(stack->push(new GoRealWorkspacePage(false), QStringLiteral("go-real")));
    });
    column->addWidget(realData, 0, Qt::AlignLeft);
    column->addStretch(1);

    auto* scroll = framelessScroll(content);

    // Takes the taps while a template is prepared; the frame stays usable.
    m_busyLayer = new BusyLayer(scroll, 0.08);

    OrdamontexLayout::Params params;
    params.body = scroll;
    params.title = QStringLiteral("Choisir le secteur");
    params.showNavigation = true;
    params.showFooter = true;
    params.showTopBar = true;
    params.showChrome = true;
    params.isOnline = true;
    params.activeRoute = QStringLiteral("sandbox");
    auto* frame = new OrdamontexLayout(std::move(params), this);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(frame);
    // The first layout uses the width the widget has at construction; resizeEvent() corrects the
    // column count once the page gets its real size.
    placeCards();
}

// Names are joined with a space before the substring search, so a query may span two neighbours:
// with the products "Riz" and "Huile", the text "riz h" matches.
QList<SandboxActivityTemplate> DemoSectorSelectionPage::_items(const QString& search)
{
    // A search made of blanks trims to an empty query and therefore keeps every template.
    const QString query = search.trimmed().toLower();
    QList<SandboxActivityTemplate> items;
    for (const SandboxActivityTemplate& activity : SandboxService::templates()) {
        // Codes, clients, suppliers and expense motives are not searched.
        const bool matches = query.isEmpty() || activity.label.toLower().contains(query)
            || activity.description.toLower().contains(query)
            || activity.categoryNames.join(QLatin1Char(' ')).toLower().contains(query)
            || activity.productNames.join(QLatin1Char(' ')).toLower().contains(query);
        if (matches)
            items << activity;
    }
    return items;
}

// isHidden() reflects the explicit setHidden() of placeCards(), not whether the page itself is on
// screen, so the answer also holds before the page is shown.
QStringList DemoSectorSelectionPage::shownCodes() const
{
    QStringList codes;
    for (const DemoActivityCard* card : m_cards) {
        if (!card->isHidden())
            codes << card->code();
    }
    return codes;
}

// The limits are inclusive: 980 gives 3 and 979 gives 2, 650 gives 2 and 649 gives 1.
int DemoSectorSelectionPage::columnsFor(int width)
{
    if (width >= 980)
        return 3;
    return width >= 650 ? 2 : 1;
}

// width() already returns the new size while the event is handled, which is what placeCards()
// reads.
void DemoSectorSelectionPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

// Rules are tried from top to bottom and the first hit wins, so their order matters: a label
// "Depot de stock" gets "warehouse", because the "depot" rule comes before the "stock" rule.
QString DemoSectorSelectionPage::_iconFor(const SandboxActivityTemplate& activity)
{
    // Built on the first call and kept. Keywords must be lower case, since the text they are
    // looked for in is lower-cased.
    static const std::vector<std::pair<QStringList, QString>> rules = {
        {{QStringLiteral("pharma")}, QStringLiteral("local_pharmacy")},
        {{QStringLiteral("restaurant"), QStringLiteral("snack"), QStringLiteral("aliment")}, QStringLiteral("restaurant")},
        {{QStringLiteral("quinca"), QStringLiteral("garage"), QStringLiteral("atelier")}, QStringLiteral("construction")},
        {{QStringLiteral("depot"), QStringLiteral("entrepot")}, QStringLiteral("warehouse")},
        {{QStringLiteral("formation"), QStringLiteral("librairie"), QStringLiteral("papeterie")}, QStringLiteral("school")},
        {{QStringLiteral("informatique")}, QStringLiteral("computer")},
        {{QStringLiteral("coiffure"), QStringLiteral("beaute")}, QStringLiteral("spa")},
        {{QStringLiteral("caisse")}, QStringLiteral("point_of_sale")},
        {{QStringLiteral("stock")}, QStringLiteral("inventory_2")},
    };
    // The space stops a keyword from matching across the end of the code and the start of the
    // label.
    const QString searched = (activity.code + QLatin1Char(' ') + activity.label).toLower();
    for (const auto& [keywords, icon] : rules) {
        for (const QString& keyword : keywords) {
            if (searched.contains(keyword))
                return icon;
        }
    }
    return QStringLiteral("storefront");
}

// Lays the grid out again when the column count changes or a search has reset it. The 32 taken off
// are the column's two 16-pixel side margins: a page 1000 wide leaves 968 and gets 2 columns, and
// the third appears from 1012.
void DemoSectorSelectionPage::placeCards()
{
    // The grid spans the page less the column's margins; the body may not have its new size yet.
    const int columns = columnsFor(width() - 32);
    if (columns == m_columns)
        return;
    // Stored before the cards move, so that later calls with the same count return early.
    m_columns = columns;
    QStringList shown;
    // Cards are matched by object name, so this prefix must stay the same as the one the
    // constructor gives them.
    for (const SandboxActivityTemplate& activity : _items(m_search))
        shown << QStringLiteral("sectorCard_") + activity.code;
    // All cards leave the grid before any is added again, so no card keeps a cell from the former
    // layout. removeWidget() does not delete them; they stay in m_cards for the next search.
    for (DemoActivityCard* card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    int placed = 0;
    for (DemoActivityCard* card : std::as_const(m_cards)) {
        const bool show = shown.contains(card->objectName());
        card->setHidden(!show);
        if (show) {
            // Only shown cards are counted, so hidden ones leave no gaps: in 2 columns the fourth
            // shown card has placed = 3 and lands in row 1, column 1.
            m_grid->addWidget(card, placed / columns, placed % columns);
            ++placed;
        }
    }
}

// Keeps the flag that _start() tests and the layer that takes the taps in step; change them only
// through here.
void DemoSectorSelectionPage::setBusy(bool busy)
{
    m_busy = busy;
    m_busyLayer->setBusy(busy);
}

// Every co_await may outlive the page, so self is tested after each one before a member is
// touched. The template is a parameter by value because the coroutine frame must own it across
// those waits.
QCoro::Task<> DemoSectorSelectionPage::_start(SandboxActivityTemplate activity)
{
    // Ends a second start while a template is being applied.
    if (m_busy)
        co_return;
    QPointer<DemoSectorSelectionPage> self(this);
    const bool confirmed = co_await ConfirmDialog::ask(
        this, QStringLiteral("Preparer ") + activity.label,
        QStringLiteral("TiraVend va charger des donnees dexemple adaptees a ce secteur. Vos vraies donnees ne seront pas "
                       "modifiees."),
        QStringLiteral("Annuler"), QStringLiteral("Preparer"));
    if (!confirmed || !self)
        co_return;
    setBusy(true);
    // The message is copied out of the exception, so the page is touched only after the self test
    // below.
    std::optional<QString> failure;
    try {
        co_await SandboxService::instance().applyTemplate(activity);
    } catch (const std::exception& error) {
        // Shown to the user in the snack bar below.
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // Cleared on success and failure alike, so the user can choose again after an error.
    setBusy(false);
    if (failure) {
        showSnackBar(this, QStringLiteral("Impossible de preparer la demonstration : ") + *failure, FeedbackType::error);
        co_return;
    }
    showSnackBar(this, QStringLiteral("Votre demonstration ") + activity.label + QStringLiteral(" est prete."),
                       FeedbackType::success);
    // The frame stays usable during the wait, so another page may be on top by now, and a pop
    // would close that one instead. The true is the result LoginEntry::enterDemoChoice() waits
    // for.
    if (NavigationStack* stack = NavigationStack::of(this); stack != nullptr && stack->currentPage() == this)
        stack->pop(true);
}
