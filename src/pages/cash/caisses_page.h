#pragma once

#include "models/caisse.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class AppButton;
class ListScreenBody;
class MetricChip;
class OrdamontexLayout;
class ResponsiveRow;
class SearchField;
class StatusPill;
class SyncBadge;

// The cash registers as a grid of cards. It shows the memory cache at once,
// follows it while open, and merges in the fetched list; it opens the
// creation and detail forms and reloads when one reports a write. F5 reloads,
// Ctrl+F goes to the search, Enter opens the selected card.
class CaissesPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaissesPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::vector<Caisse>>()> fetchCaisses;
        std::function<QCoro::Task<bool>()> isOnline;
        static Sources defaults();
    };

    static constexpr const char* kLoadError = "Impossible de charger les caisses pour le moment.";
    static constexpr int kHeaderRowWidth = 760;

    explicit CaissesPage(QWidget* parent = nullptr);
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
    std::vector<Caisse> filteredCaisses() const { return filter(m_caisses, m_query); }
    bool isLoading() const { return m_loading; }
    bool isRefreshing() const { return m_refreshing; }
    bool isOnline() const { return m_isOnline; }
    const std::optional<QString>& error() const { return m_error; }
    ListScreenBody* body() const { return m_body; }
    ResponsiveRow* headerRow() const { return m_headerRow; }

signals:
    // A load has applied its result or its failure.
    void loadFinished();

private:
    QWidget* buildContent();
    QWidget* buildHeader();
    void onMemoryCaissesUpdated();
    void refresh();
    void showCards();
    QCoro::Task<> openCreate();
    QCoro::Task<> openDetail(Caisse caisse);
    QCoro::Task<> openForm(QWidget* form, QString name);
    void openCard(int row);

    Sources m_sources;
    std::vector<Caisse> m_caisses;
    std::vector<Caisse> m_shown;
    bool m_loading = true;
    bool m_refreshing = false;
    bool m_isOnline = false;
    std::optional<QString> m_error;
    QString m_query;

    OrdamontexLayout* m_frame = nullptr;
    StatusPill* m_statusPill = nullptr;
    SyncBadge* m_syncBadge = nullptr;
    MetricChip* m_total = nullptr;
    ResponsiveRow* m_headerRow = nullptr;
    SearchField* m_search = nullptr;
    ListScreenBody* m_body = nullptr;
};
