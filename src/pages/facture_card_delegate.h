#pragma once

#include "models/facture.h"

#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

class CardGridView;

// A sale card of the history: number and status chip, client, date, then the
// amount, the share button and "Voir". A click on the share button emits
// `shareRequested` instead of opening the sale.
class FactureCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FactureCardDelegate)

public:
    FactureCardDelegate(CardGridView* view, std::function<const Facture*(int row)> facture);

    // Where the share button of the card drawn in `cell` lies.
    QRect shareRect(const QRect& cell) const;
    // True once for the row whose share button took the last click.
    bool takeShareClick(int row);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void shareRequested(int row);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    CardGridView* m_view;
    std::function<const Facture*(int)> m_facture;
    int m_shareClick = -1;
};
