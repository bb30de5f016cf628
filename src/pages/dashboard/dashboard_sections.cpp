/*
 * Turns the dashboard's JSON figures into ready widgets, one static function per section. The
 * functions share no state: each reads its keys through DashboardFormat, formats them and returns
 * a widget tree under the given parent, so new figures need a new call. Lists are cut to the
 * limits in the header, and missing content is replaced by default text, an empty-state line or,
 * for the pending records, no widget at all. The helpers above them give the sections a common
 * divider and tinted pill.
 */
#include "pages/dashboard/dashboard_sections.h"

#include "core/utils/product_id_utils.h"
#include "pages/dashboard/dashboard_card.h"
#include "pages/dashboard/dashboard_format.h"
#include "pages/dashboard/dashboard_kpi_grid.h"
#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>

namespace {

const QColor kSectionTeal(0x00, 0x89, 0x7B);
const QColor kSectionGreen(0x2E, 0x7D, 0x32);
const QColor kSectionOrange(0xEF, 0x6C, 0x00);

using F = DashboardFormat;

QFrame* sectionDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The colour is written as HexArgb because the default form of name() leaves out the alpha,
    // and the 0.6 opacity would be lost in the style sheet.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(ThemeColors::withOpacity(ThemeColors::divider(parent), 0.6).name(QColor::HexArgb)));
    return line;
}

// Fill and border come from one tint at 14% and 30% opacity, so a caller picks a single colour and
// uses it again at full strength for the text inside. The panel comes without a layout; the caller
// has to add one.
RoundedPanel* tintedPill(const QColor& tint, QWidget* parent)
{
    auto* panel = new RoundedPanel(parent);
    panel->setRadius(-1);
    panel->setColors(ThemeColors::withOpacity(tint, 0.14), ThemeColors::withOpacity(tint, 0.3));
    return panel;
}

// The counter value, the second key only when the first is absent (not when it is 0).
const Json& eitherKey(const Json& kpis, const char* first, const char* second)
{
    // A JSON null under the first key falls through to the second, while a 0 is kept as a real
    // figure. With null first and 4 second the result is 4; with 0 first and 4 second it is 0. The
    // result is a reference, so it must not be kept longer than the figures it was read from.
    const Json& value = F::field(kpis, first);
    return value.is_null() ? F::field(kpis, second) : value;
}

} // namespace

QWidget* DashboardSections::datePill(const QDate& today, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("datePill"));
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    const QColor tint = ThemeColors::secondary(parent);
    auto* panel = tintedPill(tint, holder);
    // The cap works together with the stretches on both sides below: the holder may take the full
    // width, while the pill stays centred and at most 210 pixels wide.
    panel->setMaximumWidth(210);
    auto* row = rowLayout(panel, {12, 6, 14, 6}, 6);
    row->addWidget(iconLabel(lineIcon(LineIcon::calendar), 16, tint, panel));
    auto* label = DashboardCard::lines(F::dayLabel(today), 13, QFont::DemiBold, tint, 1, panel);
    label->setObjectName(QStringLiteral("datePillLabel"));
    row->addWidget(label, 1);
    centre->addStretch(1);
    centre->addWidget(panel);
    centre->addStretch(1);
    return holder;
}

QWidget* DashboardSections::kpiGrid(const Json& kpis, const QString& currency, QWidget* parent)
{
    // The cards are listed in display order, and each holds a title, the main figure, a line of
    // detail, an icon and an accent colour. The sales count and the cash balance may come under
    // either of two keys, hence eitherKey() for those two.
    const QList<DashboardKpiGrid::CardData> cards = {
        {QStringLiteral("CA aujourd'hui"), F::formatCurrency(F::field(kpis, "chiffre_affaire_du_jour"), currency),
         QStringLiteral("30 jours : ") + F::formatCurrency(F::field(kpis, "chiffre_affaire_30_jours"), currency),
         lineIcon(LineIcon::banknotes), kSectionTeal},
        {QStringLiteral("Ventes"), F::formatInteger(eitherKey(kpis, "nombre_ventes_du_jour", "vente_du_jour")),
         F::formatInteger(F::field(kpis, "ventes_30_jours")) + QStringLiteral(" sur 30 jours"),
         lineIcon(LineIcon::receipt), kSectionGreen},
        {QStringLiteral("Stock faible"), F::formatInteger(F::field(kpis, "stock_faible_count")),
         QStringLiteral("Produits a surveiller"), lineIcon(LineIcon::warning), kSectionOrange},
        {QStringLiteral("Caisse"), F::formatCurrency(eitherKey(kpis, "caisse_solde_theorique", "solde_caisses"), currency),
         QStringLiteral("Solde theorique"), lineIcon(LineIcon::pointOfSale), ThemeColors::primary(parent)},
    };
    return new DashboardKpiGrid(cards, parent);
}

QStringList DashboardSections::insightMessages(const Json& kpis)
{
    QStringList messages;
    const Json& list = F::field(kpis, "insight_messages");
    // Anything other than an array is treated like an empty list and leads to the default messages
    // below.
    if (list.is_array()) {
        for (const Json& element : list) {
            const QString text = F::text(element, QStringLiteral("null"));
            // Trimming serves the test alone: a blank entry is dropped, but an accepted one is
            // added with its own spaces.
            if (!text.trimmed().isEmpty())
                messages << text;
        }
    }
    // The defaults step in as a group and are not used to fill up a short list. Two blank entries
    // give the three defaults, while one real message gives just that message.
    if (messages.isEmpty())
        messages = {QStringLiteral("Les donnees locales sont affichees avant le reseau."),
                    QStringLiteral("Les ventes peuvent continuer meme sans connexion."),
                    QStringLiteral("Les elements en attente partiront automatiquement apres synchronisation.")};
    return messages;
}

QWidget* DashboardSections::insightsPanel(const Json& kpis, QWidget* parent)
{
    auto* card = new DashboardCard(16, parent);
    card->setObjectName(QStringLiteral("insightsPanel"));
    const QColor ink = ThemeColors::onSurface(parent);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(lineIcon(LineIcon::sparkle), 20, ThemeColors::primary(parent), card));
    header->addWidget(plainLabel(QStringLiteral("Insights TiraVend"), 16, QFont::Bold, ink, card), 1);
    card->content()->addLayout(header);
    card->content()->addSpacing(12);

    // The strip starts without a parent and is owned by the scroll area once setWidget() has taken
    // it further down.
    auto* strip = new QWidget;
    auto* row = rowLayout(strip, {0, 0, 0, 0}, 12);
    // The limit is applied here and not in insightMessages(), so other callers of that function
    // get the full list.
    const QStringList messages = insightMessages(kpis).mid(0, kMaxInsights);
    const std::array<std::pair<LineIcon, QColor>, 3> looks = {{{LineIcon::trendingUp, kSectionGreen},
                                                                {LineIcon::cloudOff, ThemeColors::primary(parent)},
                                                                {LineIcon::sync, ThemeColors::secondary(parent)}}};
    for (int i = 0; i < messages.size(); ++i) {
        // The third look is repeated for later messages: five messages use the looks 0, 1, 2, 2
        // and 2. Without the min() a fourth message would make at() throw.
        const auto& [icon, accent] = looks.at(static_cast<std::size_t>(std::min(i, 2)));
        auto* tile = new RoundedPanel(strip);
        tile->setObjectName(QStringLiteral("insightCard"));
        // The icon kind is stored as a plain integer property, so it can be read from the widget
        // without knowing how the icon was drawn.
        tile->setProperty("iconKind", static_cast<int>(icon));
        tile->setRadius(18);
        tile->setColors(ThemeColors::withOpacity(accent, 0.08), ThemeColors::withOpacity(accent, 0.25));
        // Tiles have a fixed size, so the strip's width follows from their number: five tiles take
        // 5 * 250 + 4 * 12 = 1298 pixels and scroll sideways on a narrower card. The height of 140
        // is used again for the scroll area and has to change with it.
        tile->setFixedSize(250, 140);
        auto* column = columnLayout(tile, {14, 12, 14, 12}, 8);
        column->addWidget(iconLabel(lineIcon(icon), 20, accent, tile));
        auto* message = DashboardCard::lines(messages.at(i), 13, QFont::Medium, ink, 5, tile);
        message->setObjectName(QStringLiteral("insightMessage"));
        column->addWidget(message);
        column->addStretch(1);
        row->addWidget(tile);
    }
    // The strip is stretched to the viewport when there is room to spare; this takes up the extra
    // width and keeps the tiles to the left.
    row->addStretch(1);

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("insightsStrip"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The selector reaches through the viewport to the strip itself, so that the card's own
    // background shows between the tiles.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(strip);
    // The height of the horizontal bar is added up front. With the vertical bar switched off, a
    // bar appearing inside a height of 140 would cut off the bottom of the tiles with no way to
    // scroll to it.
    scroll->setFixedHeight(140 + scroll->horizontalScrollBar()->sizeHint().height());
    card->content()->addWidget(scroll);
    return card;
}

QWidget* DashboardSections::recentSalesPanel(const Json& kpis, const QString& currency, std::function<void()> onSeeAll,
                                             QWidget* parent)
{
    auto* card = new DashboardCard(0, parent);
    card->setObjectName(QStringLiteral("recentSalesPanel"));
    const QColor ink = ThemeColors::onSurface(parent);
    const QColor primary = ThemeColors::primary(parent);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 10, 10);
    header->addWidget(plainLabel(QStringLiteral("Ventes recentes"), 16, QFont::Bold, ink, card), 1);
    auto* seeAll = new QPushButton(QStringLiteral("Voir"), card);
    seeAll->setObjectName(QStringLiteral("recentSalesSeeAll"));
    seeAll->setCursor(Qt::PointingHandCursor);
    seeAll->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 700; border: none; padding: 4px 10px; }"
                                         "QPushButton:focus { background: %2; border-radius: 8px; }")
                              .arg(primary.name(), ThemeColors::withOpacity(primary, 0.14).name(QColor::HexArgb)));
    DashboardCard::runOnEnter(seeAll);
    // The callback is moved into the connection and lives as long as it does. It is called without
    // a test, so onSeeAll must hold a function: an empty std::function throws when called.
    QObject::connect(seeAll, &QPushButton::clicked, card, [action = std::move(onSeeAll)] { action(); });
    header->addWidget(seeAll);
    card->content()->addLayout(header);
    card->content()->addWidget(sectionDivider(card));

    // The rows keep the order in which the figures deliver them; nothing is sorted here, so the
    // sales shown are simply the first ones in the list.
    const std::vector<Json> rows = F::listMap(F::field(kpis, "recent_sales"));
    if (rows.empty()) {
        auto* none = plainLabel(QStringLiteral("Les ventes validees apparaAtront ici."), 13, QFont::Normal,
                                ThemeColors::withOpacity(ink, 0.6), card);
        none->setObjectName(QStringLiteral("recentSalesEmpty"));
        // Margins on the label itself give way to the application's style sheet.
        auto* padded = new QVBoxLayout;
        padded->setContentsMargins(16, 14, 16, 16);
        padded->addWidget(none);
        card->content()->addLayout(padded);
        // The header and its divider are already in the card at this point, so an empty list still
        // gives a complete panel.
        return card;
    }
    // Both limits are needed: with seven sales the loop stops after three, with two it stops at
    // the end of the list.
    for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(kRecentRows); ++i) {
        const Json& sale = rows[i];
        // The payment text is used twice, under the label and in the badge. When it is empty the
        // two places fall back to different words, so the tile does not show the same placeholder
        // twice.
        const QString payment = F::text(F::field(sale, "payment"));
        auto* tile = new QWidget(card);
        tile->setObjectName(QStringLiteral("recentSaleTile"));
        auto* line = new QHBoxLayout(tile);
        line->setContentsMargins(16, 10, 16, 10);
        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        auto* label = DashboardCard::lines(F::text(F::field(sale, "label"), QStringLiteral("Vente")), 14, QFont::DemiBold,
                                           ink, 1, tile);
        label->setObjectName(QStringLiteral("recentSaleLabel"));
        left->addWidget(label);
        auto* method = plainLabel(payment.isEmpty() ? QStringLiteral("Paiement") : payment, 12, QFont::Normal,
                                  ThemeColors::withOpacity(ink, 0.6), tile);
        method->setObjectName(QStringLiteral("recentSalePayment"));
        left->addWidget(method);
        line->addLayout(left, 1);

        auto* right = new QVBoxLayout;
        right->setSpacing(4);
        auto* total = plainLabel(F::formatCurrency(F::field(sale, "total"), currency), 14, QFont::Bold, primary, tile);
        total->setObjectName(QStringLiteral("recentSaleTotal"));
        total->setAlignment(Qt::AlignRight);
        right->addWidget(total, 0, Qt::AlignRight);
        // The badge is added with right alignment below, which keeps it as wide as its text;
        // without the alignment the column would stretch it to the width of the total.
        auto* badge = tintedPill(kSectionGreen, tile);
        auto* badgeRow = new QHBoxLayout(badge);
        badgeRow->setContentsMargins(8, 2, 8, 2);
        auto* badgeText = plainLabel(payment.isEmpty() ? QStringLiteral("Validee") : payment, 11, QFont::DemiBold, kSectionGreen, badge);
        badgeText->setObjectName(QStringLiteral("recentSaleBadge"));
        badgeRow->addWidget(badgeText);
        right->addWidget(badge, 0, Qt::AlignRight);
        line->addLayout(right);
        card->content()->addWidget(tile);
        // A divider follows every tile, the last one included.
        card->content()->addWidget(sectionDivider(card));
    }
    return card;
}

QWidget* DashboardSections::pendingPanel(const Json& kpis, QWidget* parent)
{
    // The table fixes both the order of the chips and the label for each counter; a new kind of
    // pending record needs one more entry and a larger array size.
    static const std::array<std::pair<const char*, const char*>, 6> counters = {{
        {"Ventes", "pending_local_sales"},
        {"Produits", "pending_local_products"},
        {"Stock", "pending_local_stock_movements"},
        {"Caisse", "pending_local_caisse_movements"},
        {"Depenses", "pending_local_depenses"},
        {"Cat. depenses", "pending_local_depense_categories"},
    }};
    QStringList chips;
    for (const auto& [label, key] : counters) {
        const std::int64_t count = safeInt(F::field(kpis, key));
        // Zero and negative counts produce no chip. With 3 pending sales, 1 stock movement and the
        // rest at 0, the chips are "Ventes : 3" and "Stock : 1".
        if (count > 0)
            chips << QString::fromLatin1(label) + QStringLiteral(" : ") + QString::number(count);
    }
    // The texts are collected before a widget is created, so this exit leaves nothing behind under
    // the parent. Callers have to test the result before adding it to a layout.
    if (chips.isEmpty())
        return nullptr;

    auto* card = new DashboardCard(16, parent);
    card->setObjectName(QStringLiteral("pendingPanel"));
    card->content()->addWidget(DashboardCard::panelTitle(QStringLiteral("Alements en attente"),
                                                         QStringLiteral("Deja utilisables localement"), card));
    card->content()->addSpacing(12);
    auto* box = new QWidget(card);
    // The chips vary in number and width, so they go into a wrapping layout inside a box of their
    // own; the card's column then handles that box as a single item.
    auto* wrap = new WrapLayout(8, box);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const QString& text : chips) {
        auto* chip = tintedPill(kSectionOrange, box);
        chip->setObjectName(QStringLiteral("pendingChip"));
        auto* row = rowLayout(chip, {10, 5, 12, 5}, 6);
        row->addWidget(iconLabel(lineIcon(LineIcon::cloudUpload), 16, kSectionOrange, chip));
        auto* label = plainLabel(text, 12, QFont::DemiBold, kSectionOrange, chip);
        label->setObjectName(QStringLiteral("pendingChipText"));
        row->addWidget(label);
        wrap->addWidget(chip);
    }
    card->content()->addWidget(box);
    return card;
}
