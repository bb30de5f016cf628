/*
 * Serves product cards to a view from a lazily filled cache. setSource swaps the row count and the
 * builder inside a model reset, while invalidate drops the built cards and keeps the rows, so a
 * view only reads them again.
 */
#include "widgets/produit_card_model.h"

ProduitCardModel::ProduitCardModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ProduitCardModel::setSource(int count, std::function<ProduitCard(int row)> make)
{
    beginResetModel();
    m_cards.reset(count, std::move(make));
    endResetModel();
}

void ProduitCardModel::invalidate()
{
    m_cards.forget();
    // With no rows there is no first or last index to announce.
    if (m_cards.count() > 0)
        emit dataChanged(index(0), index(m_cards.count() - 1));
}

const ProduitCard& ProduitCardModel::card(int row) const
{
    return m_cards.at(row);
}

int ProduitCardModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_cards.count();
}

QVariant ProduitCardModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_cards.count())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return card(index.row()).nom;
    return {};
}
