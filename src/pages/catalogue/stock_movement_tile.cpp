/*
 * Turns one stock movement into a read-only tile, built entirely in the constructor and never
 * updated afterwards, so new data needs a new tile. The movement's type text goes through
 * StocksPageLists::movementStyle, whose kind picks the icon and colour here and whose sign and
 * label supply text. The tile then fills two columns: the tinted icon, and the stacked title line,
 * reason line and pills. The static helpers need no tile, so the colour and the pill texts can be
 * had without building a widget.
 */
#include "pages/catalogue/stock_movement_tile.h"

#include "pages/catalogue/stock_palette.h"
#include "pages/catalogue/stocks_page_lists.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// How a kind of movement shows: its icon and its colour.
struct KindLook {
    LineIcon icon;
    QColor color;
};

// Sales and other outgoing movements share one look. The kind `other` breaks out of the switch to
// the final return, which also catches a value outside the enumeration, so each movement gets an
// icon and a colour.
KindLook lookOf(StocksPageLists::MovementKind kind)
{
    switch (kind) {
    case StocksPageLists::MovementKind::entree:
        return {LineIcon::arrowDown, StockPalette::green};
    case StocksPageLists::MovementKind::vente:
    case StocksPageLists::MovementKind::sortie:
        return {LineIcon::cart, StockPalette::redAccent};
    case StocksPageLists::MovementKind::ajustement:
        return {LineIcon::sliders, StockPalette::orange};
    case StocksPageLists::MovementKind::other:
        break;
    }
    return {LineIcon::swapArrows, StockPalette::blueGrey};
}

// A text of blanks only comes back empty, so callers need a single isEmpty() test to choose their
// fallback.
QString trimmedOptionalText(const OptionalText& text)
{
    // The view only borrows the bytes held by `text`; fromUtf8 copies them, so the result does not
    // depend on the movement staying alive.
    const std::string_view held = *text;
    return QString::fromUtf8(held.data(), static_cast<qsizetype>(held.size())).trimmed();
}

QLabel* movementChip(const QString& text, const QColor& color, QWidget* parent)
{
    auto* chip = new QLabel(text, parent);
    chip->setObjectName(QStringLiteral("movementChip"));
    // References come from data, so plain text keeps a value such as "<b>12</b>" shown as typed
    // instead of being rendered as markup.
    chip->setTextFormat(Qt::PlainText);
    // The background needs the HexArgb form (#AARRGGBB) to keep its 8% opacity; the default name()
    // drops the alpha and would paint a solid pill. The text colour is written without alpha.
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 9px; padding: 2px 8px; "
                                       "font-size: 11px; }")
                            .arg(ThemeColors::withOpacity(color, 0.08).name(QColor::HexArgb), color.name()));
    return chip;
}

} // namespace

QColor StockMovementTile::colorOf(const std::string& type)
{
    return lookOf(StocksPageLists::movementStyle(type).kind).color;
}

// The type label comes first and the before/after pill last, both present for each movement. The
// date and the reference are added between them only when there is one, so a movement has two to
// four pills and a pill's index does not tell what it holds.
QStringList StockMovementTile::chipTexts(const StockMovement& movement)
{
    QStringList chips{StocksPageLists::movementStyle(movement.type).label};
    if (movement.dateMouvement)
        chips << StocksPageLists::formatDate(movement.dateMouvement);
    if (const QString reference = trimmedOptionalText(movement.reference); !reference.isEmpty())
        chips << reference;
    // Both stock levels share one text so that wrapping cannot put them on different rows.
    chips << QStringLiteral("Avant ") + StocksPageLists::formatQuantity(movement.stockAvant) + QStringLiteral("  Apres ") +
            StocksPageLists::formatQuantity(movement.stockApres);
    return chips;
}

StockMovementTile::StockMovementTile(const StockMovement& movement, QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("movementTile"));
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    setRadius(14);
    const StocksPageLists::MovementStyle style = StocksPageLists::movementStyle(movement.type);
    const QColor color = colorOf(movement.type);
    const QColor onSurface = ThemeColors::onSurface(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    // Aligned to the top, so the icon stays beside the title when the pills wrap and the tile
    // grows taller.
    row->addWidget(RoundedPanel::tile(iconLabel(lineIcon(lookOf(style.kind).icon, color), 20, color, this), 40, 12,
                                      ThemeColors::withOpacity(color, 0.12), this),
                   0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    // The product may be missing from a movement. A null product and a blank name both end as an
    // empty name, which the title replaces with "Produit".
    const QString name = movement.produit ? QString::fromStdString(movement.produit->nom()).trimmed() : QString();
    auto* title = new ElidingLabel(1, this);
    title->setObjectName(QStringLiteral("movementProduct"));
    QFont bold = title->font();
    bold.setPixelSize(14);
    bold.setBold(true);
    title->setFont(bold);
    title->setFullText(name.isEmpty() ? QStringLiteral("Produit") : name);
    // The title takes the spare width and elides, which leaves the quantity beside it room to show
    // in full.
    first->addWidget(title, 1);
    auto* quantity = plainLabel(style.sign + StocksPageLists::formatQuantity(movement.quantite), 15, QFont::Bold, color, this);
    quantity->setObjectName(QStringLiteral("movementQuantity"));
    first->addWidget(quantity);
    column->addLayout(first);

    const QString motif = trimmedOptionalText(movement.motif);
    auto* subtitle = new ElidingLabel(1, this);
    subtitle->setObjectName(QStringLiteral("movementMotif"));
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, ThemeColors::withOpacity(onSurface, 0.7));
    subtitle->setPalette(muted);
    // Without a reason the type label stands here, and so appears twice in the tile: in this line
    // and in the first pill.
    subtitle->setFullText(motif.isEmpty() ? style.label : motif);
    column->addWidget(subtitle);

    auto* chips = new QWidget(this);
    auto* wrap = new WrapLayout(6, chips);
    wrap->setContentsMargins(0, 2, 0, 0);
    // The pills are children of `chips`, the widget that owns the wrapping layout, and use the
    // neutral text colour rather than the movement's own.
    for (const QString& text : chipTexts(movement))
        wrap->addWidget(movementChip(text, onSurface, chips));
    column->addWidget(chips);
    row->addLayout(column, 1);
}
