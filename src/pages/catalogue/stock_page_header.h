#pragma once

#include <QWidget>

class QStackedWidget;
class QToolButton;

// The stock screen's header: its title and line of text on the left; on the
// right "Actualiser" (a small spinner, disabled, while the first snapshot is
// awaited) and "Nouveau produit".
class StockPageHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StockPageHeader)

public:
    explicit StockPageHeader(QWidget* parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const;
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* createButton() const { return m_create; }

signals:
    void refreshRequested();
    void createRequested();

private:
    QStackedWidget* m_refreshSlot;
    QToolButton* m_refresh;
    QToolButton* m_create;
};
