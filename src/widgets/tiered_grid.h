#pragma once

#include <QList>
#include <QWidget>

#include <utility>

class QGridLayout;

// Equal-width widgets in as many columns as the widest tier the grid's width
// reaches allows ({minimum width, columns}, widest first), one column below
// every tier; `spacing` apart both ways, so n columns are (width − (n − 1) ×
// spacing) / n wide.
class TieredGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TieredGrid)

public:
    using Tier = std::pair<int, int>;

    TieredGrid(QList<Tier> tiers, int spacing, QWidget* parent = nullptr);

    // Takes ownership.
    void addWidget(QWidget* widget);
    int columns() const { return m_columns; }
    int columnsFor(int width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int columns);

    QGridLayout* m_grid;
    QList<QWidget*> m_widgets;
    QList<Tier> m_tiers;
    int m_maxColumns = 1;
    int m_columns = 1;
};
