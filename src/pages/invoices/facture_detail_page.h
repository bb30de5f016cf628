#pragma once

#include "models/facture_detail.h"
#include "pages/invoices/vexo_payment_card.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class OrdamontexLayout;
class QStackedWidget;
class QVBoxLayout;

// One sale: its hero, details, lines, payment figures, the electronic payment
// card of an open invoice, and print, cancel and back. Every load passes
// through the loading view, so the payment card is rebuilt from the new
// detail. Two columns (3:2) from 840 wide, a line table there and tiles
// below. F5 reloads.
class FactureDetailPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FactureDetailPage)

public:
    struct Sources {
        std::function<QCoro::Task<FactureDetail>(qint64 id)> fetchDetail;
        std::function<QCoro::Task<FactureDetail>(QString code, qint64 id, QString reason)> cancel;
        std::function<QCoro::Task<>()> refreshSettings;
        // What the payment card of each content uses.
        VexoPaymentCard::Sources payments;
        static Sources defaults();
    };

    static constexpr int kWideWidth = 840;
    static constexpr const char* kLoadError = "Impossible douvrir cette vente pour le moment.";

    explicit FactureDetailPage(qint64 factureId, Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~FactureDetailPage() override;

    QCoro::Task<> loadFacture();
    QCoro::Task<> cancelSale(FactureDetail detail);
    QCoro::Task<> printFacture(FactureDetail detail);

    bool isLoading() const { return m_loading; }
    bool isOnline() const { return m_online; }
    bool isCancelling() const { return m_cancelling; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<FactureDetail>& facture() const { return m_facture; }
    bool isWide() const { return m_wide; }
    QString frameTitle() const;
    // Lays the content out for `width` available to its columns (done on every resize).
    void arrangeFor(int width);
    // The shown content's payment card, or nullptr.
    VexoPaymentCard* paymentCard() const;

signals:
    void loadFinished();
    void cancelFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showView(QWidget* view);
    void rebuild();
    QWidget* buildLoadingView();
    QWidget* buildErrorView();
    QWidget* buildContent(const FactureDetail& detail);
    QWidget* buildHero(const FactureDetail& detail);
    QWidget* buildInfoCard(const FactureDetail& detail);
    QWidget* buildLinesCard(const FactureDetail& detail);
    QWidget* buildSummaryCard(const FactureDetail& detail);
    QWidget* buildActionsCard(const FactureDetail& detail);

    qint64 m_factureId;
    Sources m_sources;
    bool m_loading = true;
    bool m_online = true;
    bool m_cancelling = false;
    bool m_wide = false;
    std::optional<QString> m_error;
    std::optional<FactureDetail> m_facture;

    OrdamontexLayout* m_frame = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_view = nullptr;
};
