#pragma once

#include "models/facture.h"
#include "models/facture_detail.h"
#include "pages/invoices/facture_card_delegate.h"
#include "services/facture_page_data.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class CardGridView;
class ListScreenBody;
class ListScreenHeader;
class SearchField;
class StatusPill;
class SyncBadge;

// The sales history: what the device holds at once, then the server's list,
// as a grid of sale cards filtered by a search. It loads when created, on F5
// (a forced reload that keeps the grid) and from its error or empty card; a
// closed detail does not reload it. Enter opens the selected sale.
class FacturesPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FacturesPage)

public:
    struct Sources {
        std::function<QCoro::Task<std::optional<FacturePageData>>()> readCached;
        std::function<QCoro::Task<FacturePageData>(bool force)> fetchAll;
        std::function<QCoro::Task<bool>()> isOnline;
        std::function<QCoro::Task<FactureDetail>(qint64 id)> fetchDetail;
        std::function<QCoro::Task<>(FactureDetail detail)> sharePdf;
        static Sources defaults();
    };

    static constexpr int kCardHeight = 146;
    static constexpr int kHeaderRowWidth = 640;
    // Three columns from 1120 wide, two from 720, else one.
    static const std::vector<std::pair<int, int>>& gridBreakpoints();

    explicit FacturesPage(Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~FacturesPage() override;

    QCoro::Task<> load(bool forceRefresh = false);
    QCoro::Task<> shareFacturePdf(Facture facture);
    // The sales whose lower-cased number, client or raw status holds `query`.
    static std::vector<Facture> filter(const std::vector<Facture>& factures, const QString& query);
    // What the search reads of a sale, lower-cased once per loaded list.
    static QString searchText(const Facture& facture);

    const std::vector<Facture>& factures() const { return m_factures; }
    // The sales shown, in their order.
    std::vector<Facture> filtered() const;
    bool isLoading() const { return m_loading; }
    bool isSyncing() const { return m_syncing; }
    bool isOnline() const { return m_online; }
    const std::optional<QString>& error() const { return m_error; }
    ListScreenBody* body() const { return m_body; }
    CardGridView* grid() const;
    FactureCardDelegate* cardDelegate() const { return m_delegate; }
    // What the card of a shown row writes; null outside the shown rows.
    const FactureCardText* cardText(int row) const;
    StatusPill* ticketsPill() const { return m_ticketsPill; }
    StatusPill* totalPill() const { return m_totalPill; }
    ListScreenHeader* header() const { return m_header; }

signals:
    void loadFinished();

private:
    QWidget* buildContent();
    QWidget* buildHeader();
    void setFactures(std::vector<Facture> factures);
    void refresh();
    void refreshPills();
    void openCard(int row);
    QCoro::Task<> openDetail(qint64 id);

    Sources m_sources;
    std::vector<Facture> m_factures;
    std::vector<FactureCardText> m_cardTexts;
    std::vector<QString> m_searchTexts;
    std::vector<std::size_t> m_shown;
    bool m_loading = true;
    bool m_syncing = false;
    bool m_online = true;
    std::optional<QString> m_error;
    QString m_query;

    ListScreenHeader* m_header = nullptr;
    SyncBadge* m_syncBadge = nullptr;
    StatusPill* m_ticketsPill = nullptr;
    StatusPill* m_totalPill = nullptr;
    SearchField* m_search = nullptr;
    ListScreenBody* m_body = nullptr;
    FactureCardDelegate* m_delegate = nullptr;
};
