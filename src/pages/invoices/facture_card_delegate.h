#pragma once

#include "models/facture.h"

#include <QRect>
#include <QStyledItemDelegate>

#include <QIcon>

#include <functional>
#include <map>

class CardGridView;
enum class LineIcon;

// What a sale card writes, worked out once per loaded list.
struct FactureCardText {
    QString title;
    QString client;
    QString date;
    QString amount;
    QString status; // the label
    QString statut; // the raw status, for the chip colour
    bool awaitingSend = false;
    QString sendState; // "Envoyee" or "A envoyer"

    static FactureCardText of(const Facture& facture);
};

// A sale card of the history: number and status chip, client, date and
// whether the server holds the sale, then the
// amount, the share button and "Voir". A click on the share button emits
// `shareRequested` instead of opening the sale.
class FactureCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FactureCardDelegate)

public:
    FactureCardDelegate(CardGridView* view, std::function<const FactureCardText*(int row)> text);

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
    // Painted on every frame of a scroll: made once per icon and colour.
    const QIcon& icon(LineIcon icon, const QColor& color) const;

    CardGridView* m_view;
    std::function<const FactureCardText*(int)> m_text;
    mutable std::map<std::pair<int, QRgb>, QIcon> m_icons;
    int m_shareClick = -1;
};
