#include "widgets/card_list_model.h"

CardListModel::CardListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void CardListModel::setCards(std::vector<CardData> cards)
{
    beginResetModel();
    m_cards = std::move(cards);
    endResetModel();
}

int CardListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_cards.size());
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
