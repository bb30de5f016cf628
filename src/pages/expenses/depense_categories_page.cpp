/*
 * Shows the expense categories as searchable cards and lets the user create new ones. Data comes
 * through the Sources functions; load fetches the list, dedupe cleans and sorts it, and refresh
 * turns the stored list and the current query into cards, counters and a screen state.
 * m_categories always holds the unfiltered list, so a search never needs a new fetch. Creating a
 * category goes through the dialog and then loads again.
 */
#include "pages/expenses/depense_categories_page.h"

#include "core/utils/async_task.h"
#include "services/depense_service.h"
#include "ui/theme_colors.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_header.h"
#include "widgets/metric_chip.h"
#include "widgets/records_matching.h"
#include "widgets/sorted_by_name.h"
#include "widgets/status_pill.h"

#include <QPointer>

#include <algorithm>

const CardGridView::Breakpoints DepenseCategoriesPage::kGridBreakpoints = {{1180, 3}, {760, 2}};

// The functions capture the service by reference, so it must outlive the page and any call still
// running.
DepenseCategoriesPage::Sources DepenseCategoriesPage::Sources::of(DepenseService& depenses)
{
    Sources s;
    s.categories = [&depenses] { return depenses.fetchCategories(false); };
    s.create = [&depenses](bool active, QString description, QString nom) {
        return depenses.createCategorie(active, std::move(description), std::move(nom));
    };
    return s;
}

// Delegates to the constructor that takes Sources, which can also be given other functions in
// place of a service.
DepenseCategoriesPage::DepenseCategoriesPage(DepenseService& depenses, QWidget* parent)
    : DepenseCategoriesPage(Sources::of(depenses), parent)
{
}

DepenseCategoriesPage::DepenseCategoriesPage(Sources sources, QWidget* parent)
    : ListScreen(QStringLiteral("depenseCategoriesPage"), parent)
    , m_sources(std::move(sources))
{
    // The header and grid must exist before refresh, which writes to both counters and to the grid
    // without null checks.
    buildHeader();
    installGrid({.contentName = QStringLiteral("categoriesContent"),
                 .title = QStringLiteral("Categories depenses"),
                 .route = QStringLiteral("depense-categories"),
                 .searchPlaceholder = QStringLiteral("Rechercher une categorie...")},
                QString(), new CardGridView(kGridBreakpoints, 118),
                {.emptyIcon = LineIcon::tag,
                 .emptyTitle = QStringLiteral("Aucune categorie trouvee"),
                 .emptyText = QStringLiteral("Creez vos categories pour mieux classer les depenses."),
                 .searchText = QStringLiteral("Aucune categorie ne correspond a cette recherche."),
                 .createText = QStringLiteral("Nouvelle categorie")});
    refresh();
}

DepenseCategoriesPage::~DepenseCategoriesPage() = default;

void DepenseCategoriesPage::buildHeader()
{
    ListScreenHeader* header = makeHeader(
        QStringLiteral("Categories depenses"),
        QStringLiteral("Classez les sorties de caisse : fournitures, loyer, maintenance, imprevus, commissions, etc."),
        kHeaderRowWidth);
    header->statusPill()->setContent(QStringLiteral("Referentiel"), lineIcon(LineIcon::tag, ThemeColors::primary(header)));
    m_total = new MetricChip(QStringLiteral("Total"), QStringLiteral("0"), header);
    m_total->setObjectName(QStringLiteral("totalChip"));
    m_actives = new MetricChip(QStringLiteral("Actives"), QStringLiteral("0"), header);
    m_actives->setObjectName(QStringLiteral("activesChip"));
    m_total->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_actives->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    addHeaderActions({m_total, m_actives}, QStringLiteral("Nouvelle categorie"));
}

// Duplicates go first, so the sort handles only the kept records. The id is passed as a second key
// function beside the stable key.
std::vector<DepenseCategorie> DepenseCategoriesPage::dedupe(std::vector<DepenseCategorie> categories)
{
    return sortedByName(dedupeByKey(
        std::move(categories), [](const DepenseCategorie& c) { return c.stableKey(); },
        [](const DepenseCategorie& c) { return c.id; }));
}

std::vector<DepenseCategorie> DepenseCategoriesPage::filter(const std::vector<DepenseCategorie>& categories,
                                                            const QString& query)
{
    // A category without a description is searched as if it had an empty one.
    return recordsMatching(
        categories, query, [](const DepenseCategorie& c) { return c.nom; },
        [](const DepenseCategorie& c) { return c.description.value_or(std::string()); });
}

// Clears the old error and redraws in the loading state before the fetch starts, so the user sees
// the change at once.
QCoro::Task<> DepenseCategoriesPage::load()
{
    m_loading = true;
    m_error.reset();
    refresh();
    // The fetch does not touch the page's list itself but returns a function that does. If the
    // request throws, no such function exists and the earlier categories stay. Both std::function
    // objects are locals of this coroutine, so they and their captures live until runLoad has
    // finished.
    const std::function<QCoro::Task<Fetched>()> fetchRecords =
        [this, categories = m_sources.categories]() -> QCoro::Task<Fetched> {
            std::vector<DepenseCategorie> loaded = dedupe(co_await categories());
            // mutable lets the list be moved out instead of copied, so this function can deliver
            // it only once.
            co_return [this, loaded = std::move(loaded)]() mutable { m_categories = std::move(loaded); };
        };
    // The same message is given whatever the cause of the failure.
    const std::function<std::optional<QString>()> failure = [] {
        return std::optional<QString>(QString::fromLatin1(kLoadError));
    };
    co_await runLoad(fetchRecords, failure);
}

QCoro::Task<> DepenseCategoriesPage::openCreateDialog()
{
    const bool saved = co_await runDialog(new CategorieDialog(m_sources.create, this));
    // The new category is not added by hand; a full load brings it in, deduplicated and in its
    // sorted place. A dialog closed without saving costs no request.
    if (saved)
        co_await load();
}

void DepenseCategoriesPage::reload()
{
    // The override returns void and cannot await, so the coroutine is started detached.
    launchDetached(load());
}

void DepenseCategoriesPage::create()
{
    launchDetached(openCreateDialog());
}

void DepenseCategoriesPage::refresh()
{
    // Both counters cover the whole list, not the search result. With 5 categories, 4 of them
    // active, and a query matching one, the chips show 5 and 4 above a single card.
    const auto actives = std::count_if(m_categories.begin(), m_categories.end(),
                                       [](const DepenseCategorie& c) { return c.active; });
    m_total->setValue(QString::number(m_categories.size()));
    m_actives->setValue(QString::number(actives));

    const std::vector<DepenseCategorie> shown = filter(m_categories, query());
    std::vector<CardData> cards;
    cards.reserve(shown.size());
    for (const DepenseCategorie& categorie : shown) {
        CardData data;
        data.icon = LineIcon::tag;
        data.title = QString::fromStdString(categorie.nom);
        data.subtitle = QString::fromStdString(categorie.description.value_or(std::string()));
        data.chips = {categorie.active ? QStringLiteral("Active") : QStringLiteral("Inactive")};
        data.opens = false;
        cards.push_back(std::move(data));
    }
    body()->grid()->cards()->setCards(std::move(cards));
    // The two record flags tell an empty list from a search without a match: hasRecords true with
    // hasFilteredRecords false means the query hid everything.
    showState({.loading = m_loading,
               .hasRecords = !m_categories.empty(),
               .hasError = m_error.has_value(),
               .hasFilteredRecords = !shown.empty()});
}
