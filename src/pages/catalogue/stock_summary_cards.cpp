/*
 * Lays out a fixed row of figures and later changes only their numbers. The constructor builds one
 * card for each entry of a local table and keeps the value labels in m_values in table order.
 * setFigures writes to those labels by position and values() reads them back in the same order, so
 * table, indexes and parameters must be changed together.
 */
#include "pages/catalogue/stock_summary_cards.h"

#include "pages/catalogue/stock_palette.h"
#include "pages/catalogue/stocks_page_lists.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/tiered_grid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The text and look of one card, needed only while the constructor runs.
struct Figure {
    const char* label;
    LineIcon icon;
    QColor color;
};

} // namespace

StockSummaryCards::StockSummaryCards(QWidget* parent)
    : QWidget(parent)
    , m_grid(new TieredGrid({{900, 4}, {620, 2}}, 10, this))
{
    setObjectName(QStringLiteral("stockSummary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_grid);
    const QColor onSurface = ThemeColors::onSurface(this);
    // The order here fixes the position in m_values: products 0, total quantity 1, low stock 2,
    // movements 3. A new entry in the middle would shift the numbers under the wrong labels.
    const Figure figures[] = {{"Produits", LineIcon::box, StockPalette::blue},
                              {"Quantite totale", LineIcon::warehouse, StockPalette::green},
                              {"A surveiller", LineIcon::warning, StockPalette::orange},
                              {"Mouvements", LineIcon::swapArrows, StockPalette::purple}};
    for (const Figure& figure : figures) {
        auto* card = new RoundedPanel;
        card->setObjectName(QStringLiteral("summaryCard"));
        card->setRadius(16);
        card->setColors(ThemeColors::card(this), ThemeColors::divider(this));
        auto* row = rowLayout(card, {14, 12, 14, 12}, 12);
        QLabel* glyph = iconLabel(lineIcon(figure.icon, figure.color), 20, figure.color, card);
        row->addWidget(RoundedPanel::tile(glyph, 40, 12, ThemeColors::withOpacity(figure.color, 0.12), card));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // Each card reads "0" until the first setFigures.
        QLabel* value = plainLabel(QStringLiteral("0"), 22, QFont::Bold, onSurface, card);
        value->setObjectName(QStringLiteral("summaryValue"));
        texts->addWidget(value);
        // The labels are read as Latin-1, so a non-ASCII letter written in a UTF-8 source would
        // come out garbled.
        texts->addWidget(plainLabel(QString::fromLatin1(figure.label), 12, QFont::Normal,
                                    ThemeColors::withOpacity(onSurface, 0.65), card));
        row->addLayout(texts, 1);
        m_values << value;
        m_grid->addWidget(card);
    }
}

// Given 12 products, 3 low ones and 57 movements, cards 0, 2 and 3 read "12", "3" and "57". The
// total alone may have decimals, so it goes through the quantity format shared with the movement
// tiles. QString::number adds no thousands separator: 1234 reads "1234".
void StockSummaryCards::setFigures(std::size_t products, double totalQuantity, int low, std::size_t movements)
{
    m_values[0]->setText(QString::number(products));
    m_values[1]->setText(StocksPageLists::formatQuantity(totalQuantity));
    m_values[2]->setText(QString::number(low));
    m_values[3]->setText(QString::number(movements));
}

QStringList StockSummaryCards::values() const
{
    QStringList out;
    for (const QLabel* value : m_values)
        out << value->text();
    return out;
}
