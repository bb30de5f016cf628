#include "widgets/card_list_model.h"

CardListModel::CardListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void CardListModel::setCards(std::vector<CardData> cards)
{
    beginResetModel();
    m_cards = std::move(cards);
    m_count = static_cast<int>(m_cards.size());
    m_make = nullptr;
    m_made.clear();
    endResetModel();
}

void CardListModel::setCardSource(int count, std::function<CardData(int)> make)
{
    beginResetModel();
    m_cards.clear();
    m_count = count;
    m_make = std::move(make);
    m_made.clear();
    endResetModel();
}

const CardData& CardListModel::card(int row) const
{
    if (!m_make)
        return m_cards.at(static_cast<std::size_t>(row));
    Q_ASSERT(row >= 0 && row < m_count);
    auto it = m_made.find(row);
    if (it == m_made.end())
        it = m_made.emplace(row, m_make(row)).first;
    return it->second;
}

int CardListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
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
