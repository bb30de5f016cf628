#pragma once

#include "models/produit.h"
#include "widgets/line_icons.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class AppButton;
class QLabel;
class ResponsiveGrid;
class ResponsiveRow;
class RoundedPanel;

// One product with its stock computed from movements, its sale price and
// minimum as metric cards, and its status, barcode, stock identifier and
// description. Shows the product it was opened with and never reads it
// again; closes with true after the product was changed through its form.
class ProduitDetailPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProduitDetailPage)

public:
    static constexpr int kHeaderRowWidth = 720;
    static constexpr int kMetricsRowWidth = 860;

    explicit ProduitDetailPage(Produit produit, QWidget* parent = nullptr);

    const Produit& produit() const { return m_produit; }

    // Reads the product's stock; a failure only ends the loading state.
    void _loadStock();
    bool _isLow() const;
    QString _stockText() const;
    QCoro::Task<> _edit();

    // The quantity as the product screens write it: no decimals when whole, else two.
    static QString quantityText(double quantity);
    // `stockMinimum` with "," read as "."; 0 when it does not read.
    static double minimumOf(const Produit& produit);

    bool isOnline() const { return m_online; }
    QLabel* stockValue() const { return m_stockValue; }
    AppButton* editButton() const { return m_editButton; }
    ResponsiveRow* headerRow() const { return m_headerRow; }
    ResponsiveGrid* metrics() const { return m_metrics; }

private:
    QWidget* _header();
    RoundedPanel* _metricCard(LineIcon icon, const QString& label, const QString& value, QLabel** valueLabel);
    QWidget* _infoCard();
    QCoro::Task<> _checkOnline();
    void showStock();
    void close(std::optional<bool> result);

    const Produit m_produit;
    bool m_online = true;
    std::optional<double> m_stock;
    bool m_stockLoaded = false;
    QLabel* m_stockValue = nullptr;
    QLabel* m_stockIcon = nullptr;
    QLabel* m_priceValue = nullptr;
    RoundedPanel* m_stockCard = nullptr;
    AppButton* m_editButton = nullptr;
    ResponsiveRow* m_headerRow = nullptr;
    ResponsiveGrid* m_metrics = nullptr;
};
