#pragma once

#include "widgets/lazy_rows.h"
#include "widgets/line_icons.h"

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>

#include <functional>
#include <vector>

// What one card of a list screen shows, built by the screen from its record.
struct CardData {
    // The letter in the leading circle; empty shows `icon` in a tinted square instead.
    QString avatar;
    LineIcon icon = LineIcon::wallet;
    QString title;
    QString subtitle;
    // A large bold line under the subtitle; empty shows none.
    QString value;
    // The value's colour; invalid takes the card's text colour.
    QColor valueColor;
    QStringList chips;
    // False for a card that opens nothing: no chevron is drawn.
    bool opens = true;
};

// The cards of a list screen, in display order.
class CardListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardListModel)

public:
    explicit CardListModel(QObject* parent = nullptr);

    void setCards(std::vector<CardData> cards);
    // For long lists: `count` cards, each built by `make` the first time it is
    // read (most of a long list is never painted).
    void setCardSource(int count, std::function<CardData(int row)> make);
    const CardData& card(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<CardData> m_cards;
    // The long lists' cards; without a source, the rows are m_cards.
    LazyRows<CardData> m_built;
};
