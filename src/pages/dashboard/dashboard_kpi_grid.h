#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

// The four key-figure cards: four per row from kWideWidth of available width,
// otherwise two, kGap apart both ways, each kCardHeight high.
class DashboardKpiGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardKpiGrid)

public:
    struct CardData {
        QString title;
        QString value;
        QString caption;
        QIcon icon;
        QColor accent;
    };
    static constexpr int kWideWidth = 860;
    static constexpr int kGap = 12;
    static constexpr int kCardHeight = 146;

    explicit DashboardKpiGrid(const QList<CardData>& cards, QWidget* parent = nullptr);

    static int cardsPerRow(int width);
    int cardsPerRow() const { return cardsPerRow(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* card(const CardData& data);
    void placeCards();

    QList<QWidget*> m_cards;
};
