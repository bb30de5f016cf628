#include "widgets/produit_card_model.h"

ProduitCardModel::ProduitCardModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ProduitCardModel::setSource(int count, std::function<ProduitCard(int row)> make)
{
    beginResetModel();
    m_count = count;
    m_make = std::move(make);
    m_made.clear();
    endResetModel();
}

void ProduitCardModel::invalidate()
{
    m_made.clear();
    if (m_count > 0)
        emit dataChanged(index(0), index(m_count - 1));
}

const ProduitCard& ProduitCardModel::card(int row) const
{
    auto found = m_made.find(row);
    if (found == m_made.end())
        found = m_made.emplace(row, m_make(row)).first;
    return found->second;
}

int ProduitCardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant ProduitCardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_count)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return card(index.row()).nom;
    return {};
}
