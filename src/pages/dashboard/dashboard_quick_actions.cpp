/*
 * Builds a row of shortcut buttons and wires each one to a page. build() walks a fixed table of
 * label, icon, colour and screen key, makes one button per entry and connects its click to
 * DashboardNavigation::pushScreen. The buttons paint themselves whole, so icon and label are
 * placed by the numbers in paintEvent() and not by a layout.
 */
#include "pages/dashboard/dashboard_quick_actions.h"

#include "pages/dashboard/dashboard_navigation.h"
#include "pages/dashboard/dashboard_workspace_panel.h"
#include "ui/box_layouts.h"
#include "ui/ink_color.h"
#include "ui/route_key_registry.h"
#include "ui/theme_colors.h"
#include "widgets/drop_shadow.h"
#include "widgets/line_icons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {

constexpr int kTileHeight = 92;

// A tile filled with its colour, casting a shadow of it, a light icon over a bold label.
class QuickActionTile final : public QAbstractButton {
public:
    QuickActionTile(const QString& label, LineIcon icon, const QColor& colour, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_colour(colour)
    {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kTileHeight);
        // The Ignored width policy takes the label out of the sizing, so the equal stretch given
        // in build() makes the tiles equally wide.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        castShadow(this, 16, 4, ThemeColors::withOpacity(colour, 0.35));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the antialiased edge of the rounded shape inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        painter.fillPath(path, isDown() ? m_colour.darker(115) : m_colour);
        const QRect iconRect(width() / 2 - 13, 14, 26, 26);
        // Icon and label share an ink derived from the resting colour, so they stay the same while
        // the tile is pressed and its fill darkens.
        const QColor ink = inkOn(m_colour);
        lineIcon(m_icon, ink).paint(&painter, iconRect);
        QFont font = this->font();
        font.setBold(true);
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(ink);
        // At a height of 92 the text box runs from 44 to 86, just below the icon that ends at 40;
        // longer labels wrap inside it.
        painter.drawText(QRect(6, 44, width() - 12, height() - 50), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         text());
    }

private:
    LineIcon m_icon;
    QColor m_colour;
};

} // namespace

QWidget* DashboardQuickActions::build(bool isOnline, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("quickActions"));
    auto* layout = rowLayout(row, {0, 0, 0, 6}, 8);
    const struct {
        const char* label;
        LineIcon icon;
        QColor colour;
        QString screenKey;
    } tiles[] = {
        {"Nouvelle vente", LineIcon::cart, DashboardWorkspacePanel::teal(), QStringLiteral("pos")},
        {"Ventes", LineIcon::longReceipt, DashboardWorkspacePanel::green(), QStringLiteral("factures")},
        {"Produit", LineIcon::plus, ThemeColors::primary(parent), ShellScreenKeys::productCreate},
        {"Stock", LineIcon::box, DashboardWorkspacePanel::orange(), QStringLiteral("stocks")},
    };
    for (const auto& tile : tiles) {
        auto* button = new QuickActionTile(QString::fromLatin1(tile.label), tile.icon, tile.colour, row);
        button->setObjectName(QStringLiteral("quickAction_") + tile.screenKey);
        // The lambda needs its own copy of the key, because the table is local to build() and gone
        // by the time of a click. isOnline is frozen in the same way: the tiles keep the value
        // they were built with.
        const QString key = tile.screenKey;
        QObject::connect(button, &QAbstractButton::clicked, row,
                         [row, key, isOnline] { DashboardNavigation::pushScreen(row, key, isOnline); });
        layout->addWidget(button, 1);
    }
    return row;
}
