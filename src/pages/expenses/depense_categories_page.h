#pragma once

#include "models/depense_categorie.h"
#include "pages/expenses/categorie_dialog.h"
#include "widgets/card_grid_view.h"
#include "widgets/list_screen.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class DepenseService;
class MetricChip;

// Every expense category, active or not, as a grid of cards with a search and
// the counts of all and of active ones. Categories are only created here. It
// follows nothing and reloads when opened, on "Actualiser" (F5),
// "Reessayer" and after a created category.
class DepenseCategoriesPage final : public ListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DepenseCategoriesPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<DepenseCategorie>>()> categories; // all of them
        CategorieDialog::Create create;
        static Sources of(DepenseService& depenses);
    };

    static constexpr const char* kLoadError = "Impossible de charger les categories de depenses.";
    static constexpr int kHeaderRowWidth = 780;
    // Three columns from 1180, two from 760, else one.
    static const CardGridView::Breakpoints kGridBreakpoints;

    explicit DepenseCategoriesPage(DepenseService& depenses, QWidget* parent = nullptr);
    explicit DepenseCategoriesPage(Sources sources, QWidget* parent = nullptr);
    ~DepenseCategoriesPage() override;

    // A failure keeps the shown list and is shown only when it is empty.
    QCoro::Task<> load();
    QCoro::Task<> openCreateDialog();

    // One category per stable key, sorted by lower-cased name.
    static std::vector<DepenseCategorie> dedupe(std::vector<DepenseCategorie> categories);
    // The categories whose lower-cased name or description holds `query`.
    static std::vector<DepenseCategorie> filter(const std::vector<DepenseCategorie>& categories, const QString& query);

    const std::vector<DepenseCategorie>& categories() const { return m_categories; }

private:
    // What the list screen asks of this one.
    void reload() override;
    void create() override;
    void refresh() override;

    void buildHeader();

    Sources m_sources;
    std::vector<DepenseCategorie> m_categories;

    MetricChip* m_total = nullptr;
    MetricChip* m_actives = nullptr;
};
