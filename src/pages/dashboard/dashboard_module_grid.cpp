/*
 * Shows shortcut cards that open the main screens, in one to three columns by available width. The
 * constructor builds the cards once, with badge texts computed from the figures it receives, and
 * connects each to its screen or to the assistant. After that only the arrangement changes:
 * `resizeEvent` asks `columnsFor` for a count and `place` moves the same cards to new cells. The
 * cards paint themselves entirely, without child widgets.
 */
#include "pages/dashboard/dashboard_module_grid.h"

#include "pages/dashboard/dashboard_card.h"
#include "pages/dashboard/dashboard_format.h"
#include "pages/dashboard/dashboard_navigation.h"
#include "pages/dashboard/dashboard_workspace_panel.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

constexpr int kCardHeight = 78;

// A module card: its icon in a tinted square, title, subtitle, badge pill and a forward arrow.
class ModuleCard final : public QAbstractButton {
public:
    ModuleCard(const QString& title, const QString& subtitle, LineIcon icon, const QString& badge, const QColor& accent,
               QWidget* parent)
        : QAbstractButton(parent)
        , m_subtitle(subtitle)
        , m_icon(icon)
        , m_badge(badge)
        , m_accent(accent)
    {
        // The title is kept as the button's own text, and `paintEvent` reads it back through
        // `text()`.
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kCardHeight);
        // Ignoring the width hint leaves the width to the grid's column stretches, so the length
        // of a title or badge does not affect it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    const QString& badge() const { return m_badge; }

protected:
    // Works inwards from both ends: the icon square from the left, the arrow and the badge from
    // the right. The title and subtitle get what remains between them and are cut with an
    // ellipsis.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = ThemeColors::onSurface(this);
        QPainterPath frame;
        // Half a pixel of inset centres the 1 px outline on whole pixels, which keeps it sharp and
        // inside the widget.
        frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.fillPath(frame, DashboardCard::panelColor(this));
        painter.setPen(ThemeColors::withOpacity(ThemeColors::divider(this), isDown() ? 1.0 : 0.7));
        painter.drawPath(frame);

        const QRect square(14, (height() - 46) / 2, 46, 46);
        QPainterPath tile;
        tile.addRoundedRect(square, 14, 14);
        painter.fillPath(tile, ThemeColors::withOpacity(m_accent, 0.14));
        // An inset of 11 on each side leaves 24 of the 46 for the icon.
        lineIcon(m_icon, m_accent).paint(&painter, square.adjusted(11, 11, -11, -11));

        QFont badgeFont = font();
        badgeFont.setPixelSize(11);
        badgeFont.setBold(true);
        const QFontMetrics badgeMetrics(badgeFont);
        // The badge is measured before the texts because its width limits theirs. It is not
        // shortened; the 16 is 8 of padding at each end.
        const int badgeWidth = badgeMetrics.horizontalAdvance(m_badge) + 16;
        const int arrowLeft = width() - 32;
        const QRect badgeRect(arrowLeft - 6 - badgeWidth, (height() - 22) / 2, badgeWidth, 22);
        const int textLeft = square.right() + 12;
        // In a card 360 wide with badge text of 24, the arrow is at 328 and the badge, 40 wide, at
        // 282. The texts start at 59 + 12 = 71, as `right()` is the last pixel inside the square,
        // and get 282 - 8 - 71 = 203. The floor of 10 keeps the width positive in a very narrow
        // card.
        const int textWidth = std::max(10, badgeRect.left() - 8 - textLeft);

        QFont titleFont = font();
        titleFont.setPixelSize(15);
        titleFont.setBold(true);
        painter.setFont(titleFont);
        painter.setPen(ink);
        painter.drawText(QRect(textLeft, 18, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, textWidth));
        QFont subtitleFont = font();
        subtitleFont.setPixelSize(12);
        painter.setFont(subtitleFont);
        painter.setPen(ThemeColors::withOpacity(ink, 0.6));
        painter.drawText(QRect(textLeft, 40, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(subtitleFont).elidedText(m_subtitle, Qt::ElideRight, textWidth));

        QPainterPath pill;
        // A radius of 11 is half the height of 22, which makes the ends fully round.
        pill.addRoundedRect(badgeRect, 11, 11);
        painter.fillPath(pill, ThemeColors::withOpacity(m_accent, 0.16));
        painter.setFont(badgeFont);
        painter.setPen(m_accent);
        painter.drawText(badgeRect, Qt::AlignCenter, m_badge);
        lineIcon(LineIcon::arrowForward, ThemeColors::withOpacity(ink, 0.5))
            .paint(&painter, QRect(arrowLeft, (height() - 18) / 2, 18, 18));
    }

private:
    QString m_subtitle;
    LineIcon m_icon;
    QString m_badge;
    QColor m_accent;
};

} // namespace

DashboardModuleGrid::DashboardModuleGrid(const Json& kpis, const QString& currency, bool isOnline, QWidget* parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
{
    setObjectName(QStringLiteral("moduleGrid"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(kGap);
    const QColor primary = ThemeColors::primary(this);
    // The order of the entries is the order on screen. The table exists only during the
    // constructor, so anything a card needs later has to be copied out of it. A missing figure
    // reads as 0 and still gives a badge, such as "0 produits".
    const struct {
        const char* title;
        const char* subtitle;
        QString badge;
        LineIcon icon;
        QColor accent;
        QString screenKey; // empty for the assistant, which is not a frame screen
    } modules[] = {
        {"Nouvelle vente", "Encaissement rapide", QStringLiteral("POS"), LineIcon::storefront,
         DashboardWorkspacePanel::green(), QStringLiteral("pos")},
        // The theme has no tertiary colour: the secondary one stands in.
        {"Assistant IA", "Analyse et conseils", QStringLiteral("IA"), LineIcon::robot, ThemeColors::secondary(this), {}},
        {"Produits", "Articles et prix",
         DashboardFormat::formatInteger(DashboardFormat::field(kpis, "produits")) + QStringLiteral(" produits"),
         LineIcon::box, primary, QStringLiteral("produits")},
        {"Stock", "Entrees et inventaire",
         DashboardFormat::formatInteger(DashboardFormat::field(kpis, "pending_local_stock_movements")) +
             QStringLiteral(" attente"),
         LineIcon::warehouse, DashboardWorkspacePanel::orange(), QStringLiteral("stocks")},
        {"Caisses", "Encaissements", DashboardFormat::formatCurrency(DashboardFormat::field(kpis, "solde_caisses"), currency),
         LineIcon::pointOfSale, DashboardWorkspacePanel::danger(), QStringLiteral("caisses")},
    };
    for (const auto& module : modules) {
        auto* card = new ModuleCard(QString::fromLatin1(module.title), QString::fromLatin1(module.subtitle),
                                    module.icon, module.badge, module.accent, this);
        card->setObjectName(QStringLiteral("moduleCard"));
        const QString key = module.screenKey;
        // Captures the key by value because the table is gone when a click comes. `isOnline` is
        // the state at construction too: a later change of connection does not reach these
        // handlers, so the grid must be built anew to reflect it.
        connect(card, &QAbstractButton::clicked, this, [this, key, isOnline] {
            if (key.isEmpty())
                DashboardNavigation::openAssistant(this);
            else
                DashboardNavigation::pushScreen(this, key, isOnline);
        });
        m_cards << card;
    }
    // Comes after the loop because `place` hands the layout whatever `m_cards` holds at that
    // moment.
    place(1);
}

// Both limits belong to the wider layout: 900 gives three columns and 899 two, 620 gives two and
// 619 one.
int DashboardModuleGrid::columnsFor(int width)
{
    if (width >= 900)
        return 3;
    if (width >= 620)
        return 2;
    return 1;
}

QStringList DashboardModuleGrid::badges() const
{
    QStringList out;
    // The cast is valid because the constructor fills the list with `ModuleCard` objects; adding
    // another kind of button there would break it.
    for (QAbstractButton* card : m_cards)
        out << static_cast<ModuleCard*>(card)->badge();
    return out;
}

void DashboardModuleGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(columnsFor(width()));
}

void DashboardModuleGrid::place(int columns)
{
    // Most resize steps keep the same count, and returning here spares the layout a full rebuild
    // for each of them.
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Takes the cards out of their old cells without deleting them; they remain children of the
    // grid.
    for (QAbstractButton* card : std::as_const(m_cards))
        m_grid->removeWidget(card);
    // Goes over three columns, the most `columnsFor` returns, and not just those in use. Going
    // from three to two must reset the third stretch to 0, or the empty column would keep its
    // share of the width. A higher maximum needs a longer loop.
    for (int column = 0; column < 3; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    // Fills row by row: the fifth card, index 4, goes to row 1, column 1 with three columns, and
    // to row 2, column 0 with two.
    for (int index = 0; index < m_cards.size(); ++index)
        m_grid->addWidget(m_cards[index], index / columns, index % columns);
}
