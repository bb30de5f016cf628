/*
 * Builds three ranking cards from one ProductAnalysis. setAnalysis empties the layout, picks its
 * direction from the wide flag and describes each card with a Ranking on the stack; rankingCard
 * turns that into a titled panel and calls rankingRow for at most kItems products. The analysis is
 * not kept: names, figures and colours become label text and style sheets during the call, so new
 * data or a new width takes another setAnalysis.
 */
#include "pages/dashboard/operations_report_rankings.h"

#include "pages/dashboard/operations_report_format.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/clear_layout.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Tells rankingCard which list to read and how its rows should look. items points into the
// caller's ProductAnalysis and owns nothing, so a Ranking must not outlive the setAnalysis call
// that made it.
struct Ranking {
    QString title;
    LineIcon icon;
    const std::vector<ProductPerformanceItem>* items;
    // Selects the right side of a row: the stock figure with its status chip when true, the sales
    // amount when false.
    bool showStock;
    // Selects the second line of a row: the recommendation when true, the quantity sold when
    // false.
    bool showRecommendation;
};

QLabel* statusChip(const std::string& status, bool compact, QWidget* parent)
{
    const QColor colour = OperationsReportFormat::statusColor(status);
    auto* chip = new QLabel(OperationsReportFormat::statusText(status), parent);
    chip->setObjectName(QStringLiteral("stockStatusChip"));
    chip->setTextFormat(Qt::PlainText);
    // The three-argument arg fills %1 to %3 in one pass, then the second call fills %4, the lowest
    // marker left. The background is written as HexArgb because a plain name() drops the alpha,
    // which would paint the chip in the same solid colour as its text.
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: %3; "
                                       "font-weight: bold; font-size: %4px; }")
                            .arg(colour.name(), ThemeColors::withOpacity(colour, 0.14).name(QColor::HexArgb),
                                 compact ? QStringLiteral("1px 6px") : QStringLiteral("3px 10px"))
                            .arg(compact ? 9 : 11));
    return chip;
}

QWidget* rankingRow(const ProductPerformanceItem& item, int rank, const Ranking& ranking, const QString& currency,
                    QWidget* parent)
{
    const QColor text = ThemeColors::onSurface(parent);
    const QColor faded = ThemeColors::withOpacity(text, 0.65);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("rankingRow"));
    auto* line = rowLayout(row, {0, 6, 0, 6}, 10);
    auto* badge = plainLabel(QString::number(rank), 11, QFont::Bold, ThemeColors::primary(parent), row);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(24, 24);
    // The radius is half of the fixed 24 pixel side, which makes the badge a circle; change both
    // together.
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; }")
                             .arg(ThemeColors::withOpacity(ThemeColors::primary(parent), 0.12).name(QColor::HexArgb)));
    line->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(QString::fromStdString(item.productName), 13, QFont::Bold, text, row);
    name->setObjectName(QStringLiteral("rankingName"));
    // An explicit minimum replaces the label's own minimum size hint, so a long product name
    // cannot force the row to its full text width.
    name->setMinimumWidth(40);
    texts->addWidget(name);
    const QString detail = ranking.showRecommendation
                               ? QString::fromStdString(item.recommendation)
                               : OperationsReportFormat::twoDecimals(item.quantitySold) + QStringLiteral(" vendu(s)");
    auto* under = plainLabel(detail, 11, QFont::Normal, faded, row);
    under->setObjectName(QStringLiteral("rankingDetail"));
    under->setWordWrap(true);
    texts->addWidget(under);
    line->addLayout(texts, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    if (ranking.showStock) {
        auto* stock = plainLabel(OperationsReportFormat::twoDecimals(item.currentStock) + QStringLiteral(" stock"), 12,
                                 QFont::Bold, text, row);
        stock->setObjectName(QStringLiteral("rankingValue"));
        right->addWidget(stock, 0, Qt::AlignRight);
        right->addWidget(statusChip(item.stockStatus, true, row), 0, Qt::AlignRight);
    } else {
        auto* amount = plainLabel(OperationsReportFormat::money(item.salesAmount, currency), 12, QFont::Bold, text, row);
        amount->setObjectName(QStringLiteral("rankingValue"));
        right->addWidget(amount, 0, Qt::AlignRight);
    }
    line->addLayout(right);
    return row;
}

QWidget* rankingCard(const Ranking& ranking, const QString& currency, QWidget* parent)
{
    auto* card = new RoundedPanel(parent);
    card->setObjectName(QStringLiteral("rankingCard"));
    card->setColors(ThemeColors::card(parent), ThemeColors::divider(parent));
    card->setRadius(12);
    auto* column = columnLayout(card, {14, 12, 14, 12}, 4);
    auto* head = new QHBoxLayout;
    head->addWidget(iconLabel(lineIcon(ranking.icon, ThemeColors::primary(parent)), 20, ThemeColors::primary(parent), card));
    auto* title = plainLabel(ranking.title, 14, QFont::Bold, ThemeColors::onSurface(parent), card);
    title->setObjectName(QStringLiteral("rankingTitle"));
    head->addWidget(title, 1);
    column->addLayout(head);
    // Eight products give five rows and four rules, two give two rows and one rule, and none gives
    // the empty text with the loop skipped. The vector's order is taken as the ranking: nothing is
    // sorted here, and the rank shown is index + 1.
    const std::size_t count = std::min(ranking.items->size(), OperationsReportRankings::kItems);
    if (count == 0) {
        auto* none = plainLabel(QStringLiteral("Aucune donnee"), 12, QFont::Normal,
                                ThemeColors::withOpacity(ThemeColors::onSurface(parent), 0.6), card);
        none->setObjectName(QStringLiteral("rankingEmpty"));
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) {
            auto* rule = new QFrame(card);
            rule->setFrameShape(QFrame::HLine);
            rule->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeColors::divider(parent).name()));
            column->addWidget(rule);
        }
        column->addWidget(rankingRow((*ranking.items)[index], static_cast<int>(index) + 1, ranking, currency, card));
    }
    // Takes up the spare height, so a short card beside a taller one keeps its rows at the top.
    column->addStretch(1);
    return card;
}

} // namespace

OperationsReportRankings::OperationsReportRankings(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("operationsReportRankings"));
    new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout()->setContentsMargins(0, 0, 0, 0);
}

void OperationsReportRankings::setAnalysis(const ProductAnalysis& analysis, const QString& currency, bool wide)
{
    // The cast holds because the constructor installs a QBoxLayout on this widget; a different
    // layout type there would break it.
    auto* box = static_cast<QBoxLayout*>(layout());
    // addWidget appends, so the cards of an earlier call have to go first.
    clearLayout(box);
    box->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    box->setSpacing(10);
    const Ranking rankings[] = {
        {QStringLiteral("Produits les plus vendus"), LineIcon::trendingUp, &analysis.topSellingProducts, false, false},
        {QStringLiteral("Produits moins vendus"), LineIcon::arrowDown, &analysis.leastSellingProducts, false, true},
        {QStringLiteral("Priorites stock"), LineIcon::warehouse, &analysis.reorderSuggestions, true, true},
    };
    // The equal stretch factors share the space evenly between the cards in either direction.
    for (const Ranking& ranking : rankings)
        box->addWidget(rankingCard(ranking, currency, this), 1);
}
