#pragma once

#include "models/caisse.h"
#include "pages/cash/caisse_form.h"
#include "widgets/list_screen.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CaisseService;
class MetricChip;
class SyncBadge;

// The cash registers as a grid of cards. It shows the memory cache at once,
// follows it while open, and merges in the fetched list; it opens the
// creation and detail forms and reloads when one reports a write. F5 reloads,
// Ctrl+F goes to the search, Enter opens the selected card.
class CaissesPage final : public ListScreen {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaissesPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<Caisse>>()> fetchCaisses;
        std::function<QCoro::Task<bool>()> isOnline;
        // Handed to the forms this screen opens.
        CaisseForm::Writes writes;
        static Sources of(CaisseService& caisses);
    };

    static constexpr const char* kLoadError = "Impossible de charger les caisses pour le moment.";
    static constexpr int kHeaderRowWidth = 760;

    explicit CaissesPage(CaisseService& caisses, QWidget* parent = nullptr);
    explicit CaissesPage(Sources sources, QWidget* parent = nullptr);
    ~CaissesPage() override;

    // Fetches the registers and merges them before the shown ones. With
    // `rebuild`, the list becomes the fetched registers followed by the memory
    // cache, so that a register a form changed or deleted loses its old card.
    // A failure keeps the shown list and is shown only when nothing is.
    QCoro::Task<> load(bool rebuild = false);

    // One register per key ("uuid:", else "code:", else "name:"), sorted by name.
    static std::vector<Caisse> dedupe(std::vector<Caisse> caisses);
    static std::string dedupeKey(const Caisse& caisse);
    // The registers whose lower-cased name or code holds `query`.
    static std::vector<Caisse> filter(const std::vector<Caisse>& caisses, const QString& query);

    const std::vector<Caisse>& caisses() const { return m_caisses; }
    std::vector<Caisse> filteredCaisses() const { return filter(m_caisses, query()); }
    bool isOnline() const { return m_isOnline; }

private:
    // What the list screen asks of this one.
    void reload() override;
    void create() override;
    void refresh() override;

    void buildHeader();
    void onMemoryCaissesUpdated();
    void openCard(int row);

    Sources m_sources;
    std::vector<Caisse> m_caisses;
    std::vector<Caisse> m_shown;
    bool m_isOnline = false;

    SyncBadge* m_syncBadge = nullptr;
    MetricChip* m_total = nullptr;
};
