#pragma once

#include "pages/catalogue/stocks_page_lists.h"

#include <QWidget>

#include <memory>

class EmptyStateCard;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The recent movements of the stock screen: the title with the number of
// valid movements, the "Masquer"/"Afficher" switch and, while expanded, the
// first 20 movements as tiles, or the "Aucun mouvement" card when there is none.
class StockMovementsSection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockMovementsSection)

public:
    explicit StockMovementsSection(QWidget* parent = nullptr);

    // Lays the tiles out again only when `lists` are not the ones shown.
    void setLists(std::shared_ptr<const StocksPageLists::Derived> lists);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    QLabel* countLabel() const { return m_count; }
    QPushButton* toggleButton() const { return m_toggle; }
    EmptyStateCard* emptyCard() const { return m_empty; }
    // The tiles laid out, visible or not.
    QList<QWidget*> tiles() const;

private:
    void refreshVisibility();

    std::shared_ptr<const StocksPageLists::Derived> m_lists;
    bool m_expanded = true;
    QLabel* m_count;
    QPushButton* m_toggle;
    QWidget* m_tiles;
    QVBoxLayout* m_tilesLayout;
    EmptyStateCard* m_empty;
};
