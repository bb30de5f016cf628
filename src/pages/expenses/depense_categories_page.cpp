#include "pages/expenses/depense_categories_page.h"

#include "core/utils/async_task.h"
#include "services/depense_service.h"
#include "ui/theme_colors.h"
#include "widgets/app_button.h"
#include "widgets/card_grid_view.h"
#include "widgets/card_list_model.h"
#include "widgets/dedupe_by_key.h"
#include "widgets/empty_state_card.h"
#include "widgets/list_screen_body.h"
#include "widgets/list_screen_column.h"
#include "widgets/list_screen_header.h"
#include "widgets/list_text.h"
#include "widgets/metric_chip.h"
#include "widgets/responsive_row.h"
#include "widgets/screen_frame.h"
#include "widgets/search_field.h"
#include "widgets/status_pill.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

const CardGridView::Breakpoints DepenseCategoriesPage::kGridBreakpoints = {{1180, 3}, {760, 2}};

DepenseCategoriesPage::Sources DepenseCategoriesPage::Sources::defaults()
{
    Sources s;
    s.categories = []() -> QCoro::Task<std::vector<DepenseCategorie>> {
        co_return co_await DepenseService().fetchCategories(false);
    };
    s.create = [](bool active, QString description, QString nom) -> QCoro::Task<DepenseCategorie> {
        co_return co_await DepenseService().createCategorie(active, std::move(description), std::move(nom));
    };
    return s;
}

DepenseCategoriesPage::DepenseCategoriesPage(QWidget* parent)
    : DepenseCategoriesPage(Sources::defaults(), parent)
{
}

DepenseCategoriesPage::DepenseCategoriesPage(Sources sources, QWidget* parent)
    : QWidget(parent)
    , m_sources(std::move(sources))
{
    setObjectName(QStringLiteral("depenseCategoriesPage"));
    auto* grid = new CardGridView(kGridBreakpoints, 118);
    const ListScreenColumn column = ListScreenColumn::build(
        QStringLiteral("categoriesContent"), buildHeader(), QStringLiteral("Rechercher une categorie..."), QString(),
        grid, [this] { launchDetached(load()); }, [this] { launchDetached(openCreateDialog()); });
    m_search = column.search;
    m_body = column.body;
    connect(m_search, &SearchField::queryChanged, this, [this](const QString& query) {
        m_query = query;
        refresh();
    });
    installScreenFrame(this, column.content, QStringLiteral("Categories depenses"), QStringLiteral("depense-categories"),
                       true);

    auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { launchDetached(load()); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    refresh();
    QTimer::singleShot(0, this, [this] { launchDetached(load()); });
}

DepenseCategoriesPage::~DepenseCategoriesPage() = default;

QWidget* DepenseCategoriesPage::buildHeader()
{
    auto* header = new ListScreenHeader(
        QStringLiteral("Categories depenses"),
        QStringLiteral("Classez les sorties de caisse : fournitures, loyer, maintenance, imprevus, commissions, etc."),
        kHeaderRowWidth);
    header->statusPill()->setContent(QStringLiteral("Referentiel"), lineIcon(LineIcon::tag, ThemeColors::primary(header)));
    m_headerRow = header->row();
    m_total = new MetricChip(QStringLiteral("Total"), QStringLiteral("0"), header);
    m_total->setObjectName(QStringLiteral("totalChip"));
    m_actives = new MetricChip(QStringLiteral("Actives"), QStringLiteral("0"), header);
    m_actives->setObjectName(QStringLiteral("activesChip"));
    auto* refreshButton = new AppButton(QStringLiteral("Actualiser"), header);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setType(AppButtonType::secondary);
    refreshButton->setAction([this] { launchDetached(load()); });
    auto* createButton = new AppButton(QStringLiteral("Nouvelle categorie"), header);
    createButton->setObjectName(QStringLiteral("createButton"));
    createButton->setAction([this] { launchDetached(openCreateDialog()); });
    m_total->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_actives->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (QWidget* action : {static_cast<QWidget*>(m_total), static_cast<QWidget*>(m_actives),
                            static_cast<QWidget*>(refreshButton), static_cast<QWidget*>(createButton)})
        header->actions()->addWidget(action);
    return header;
}

std::vector<DepenseCategorie> DepenseCategoriesPage::dedupe(std::vector<DepenseCategorie> categories)
{
    std::vector<DepenseCategorie> kept = dedupeByKey(
        std::move(categories), [](const DepenseCategorie& c) { return c.stableKey(); },
        [](const DepenseCategorie& c) { return c.id; });
    std::vector<std::pair<QString, std::size_t>> order;
    order.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        order.emplace_back(ListText::lowerQ(kept[i].nom), i);
    // By character codes, not the locale's collation.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DepenseCategorie> sorted;
    sorted.reserve(kept.size());
    for (const auto& [name, index] : order)
        sorted.push_back(std::move(kept[index]));
    return sorted;
}

std::vector<DepenseCategorie> DepenseCategoriesPage::filter(const std::vector<DepenseCategorie>& categories,
                                                            const QString& query)
{
    if (query.isEmpty())
        return categories;
    std::vector<DepenseCategorie> found;
    for (const DepenseCategorie& categorie : categories) {
        if (QString::fromStdString(categorie.nom).toLower().contains(query)
            || QString::fromStdString(categorie.description.value_or(std::string())).toLower().contains(query))
            found.push_back(categorie);
    }
    return found;
}

QCoro::Task<> DepenseCategoriesPage::load()
{
    QPointer<DepenseCategoriesPage> self(this);
    m_loading = true;
    m_error.reset();
    refresh();
    try {
        std::vector<DepenseCategorie> loaded = co_await m_sources.categories();
        if (!self)
            co_return;
        m_categories = dedupe(std::move(loaded));
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromLatin1(kLoadError);
    }
    m_loading = false;
    refresh();
    emit loadFinished();
}

QCoro::Task<> DepenseCategoriesPage::openCreateDialog()
{
    QPointer<DepenseCategoriesPage> self(this);
    auto* dialog = new CategorieDialog(m_sources.create, this);
    const std::optional<bool> saved = co_await dialog->run();
    if (!self)
        co_return;
    if (saved == true)
        co_await load();
}

void DepenseCategoriesPage::refresh()
{
    const auto actives = std::count_if(m_categories.begin(), m_categories.end(),
                                       [](const DepenseCategorie& c) { return c.active; });
    m_total->setValue(QString::number(m_categories.size()));
    m_actives->setValue(QString::number(actives));

    const std::vector<DepenseCategorie> shown = filter(m_categories, m_query);
    const ListScreenBody::State state = ListScreenBody::resolve({.loading = m_loading,
                                                                 .hasRecords = !m_categories.empty(),
                                                                 .hasError = m_error.has_value(),
                                                                 .hasFilteredRecords = !shown.empty()});
    EmptyStateCard* card = m_body->messageCard();
    const QColor primary = ThemeColors::primary(this);
    if (state == ListScreenBody::State::error) {
        card->setContent(lineIcon(LineIcon::warning, primary), QStringLiteral("Chargement impossible"), *m_error,
                         QStringLiteral("Reessayer"));
    } else if (state == ListScreenBody::State::empty) {
        card->setContent(lineIcon(LineIcon::tag, primary), QStringLiteral("Aucune categorie trouvee"),
                         m_query.isEmpty() ? QStringLiteral("Creez vos categories pour mieux classer les depenses.")
                                           : QStringLiteral("Aucune categorie ne correspond a cette recherche."),
                         QStringLiteral("Nouvelle categorie"));
    }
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
    m_body->grid()->cards()->setCards(std::move(cards));
    m_body->setState(state);
}
