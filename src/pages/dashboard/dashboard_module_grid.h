#pragma once

#include "core/utils/json.h"

#include <QList>
#include <QWidget>

class QAbstractButton;
class QGridLayout;

// The five module cards under "Modules", 3 per row from 900 wide, 2 from 620,
// else 1, 12 apart; the badges come from the key figures.
class DashboardModuleGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardModuleGrid)

public:
    static constexpr int kGap = 12;

    DashboardModuleGrid(const Json& kpis, const QString& currency, bool isOnline, QWidget* parent = nullptr);

    static int columnsFor(int width);
    int columns() const { return m_columns; }
    // The badge texts in card order.
    QStringList badges() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int columns);

    QGridLayout* m_grid;
    QList<QAbstractButton*> m_cards;
    int m_columns = 0;
};
