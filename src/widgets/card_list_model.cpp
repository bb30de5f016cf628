/*
 * Holds the cards in one of two forms: a ready vector, or a count with a function that builds each
 * card on demand. Setting either form empties the other inside a model reset, so `card` and
 * `rowCount` can tell which is in use from hasSource alone.
 */
#include "widgets/card_list_model.h"

CardListModel::CardListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void CardListModel::setCards(std::vector<CardData> cards)
{
    beginResetModel();
    m_cards = std::move(cards);
    m_built.reset(0, nullptr);
    endResetModel();
}

void CardListModel::setCardSource(int count, std::function<CardData(int)> make)
{
    beginResetModel();
    m_cards.clear();
    m_built.reset(count, std::move(make));
    endResetModel();
}

const CardData& CardListModel::card(int row) const
{
    // at() throws std::out_of_range for a row outside the vector.
    if (!m_built.hasSource())
        return m_cards.at(static_cast<std::size_t>(row));
    return m_built.at(row);
}

int CardListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a card, given as parent, has no rows.
    if (parent.isValid())
        return 0;
    return m_built.hasSource() ? m_built.count() : static_cast<int>(m_cards.size());
}

QVariant CardListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const CardData& c = card(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return c.title;
    if (role == Qt::ToolTipRole)
        return c.subtitle;
    return {};
}
