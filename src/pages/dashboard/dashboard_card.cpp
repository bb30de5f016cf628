/*
 * Paints a rounded card with a shadow beneath it and lays its content in a column inside. The
 * remaining methods are helpers for what goes on such cards: titles, eliding text, a message in
 * place of a chart, and buttons that react to Enter. Colours come from the theme of a given
 * widget, so panelColor() can also serve widgets that are not cards.
 */
#include "pages/dashboard/dashboard_card.h"

#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Turns a press of Return, or of Enter on the keypad, into a click on the watched button. The cast
// to QAbstractButton is valid because runOnEnter() installs the filter on nothing else.
class EnterRunsButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        static_cast<QAbstractButton*>(watched)->click();
        // The key stops here, so neither the button nor its parents handle it again.
        return true;
    }
};

} // namespace

DashboardCard::DashboardCard(int padding, QWidget* parent)
    : QWidget(parent)
    , m_content(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("dashCard"));
    // The shadow is painted inside the widget, below the card.
    m_content->setContentsMargins(padding, padding, padding, padding + kShadow);
    m_content->setSpacing(0);
}

QColor DashboardCard::panelColor(const QWidget* widget)
{
    // On a dark theme the card is slightly see-through, at 0.92; on a light one it keeps the
    // theme's own colour.
    return ThemeColors::isDark(widget) ? ThemeColors::withOpacity(ThemeColors::card(widget), 0.92)
                                       : ThemeColors::card(widget);
}

QWidget* DashboardCard::panelTitle(const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("panelTitle"));
    auto* column = columnLayout(box, {0, 0, 0, 0}, 2);
    const QColor ink = ThemeColors::onSurface(box);
    auto* titleLabel = plainLabel(title, 16, QFont::Bold, ink, box);
    titleLabel->setObjectName(QStringLiteral("panelTitleText"));
    auto* subtitleLabel = plainLabel(subtitle, 12, QFont::Normal, ThemeColors::withOpacity(ink, 0.6), box);
    subtitleLabel->setObjectName(QStringLiteral("panelSubtitleText"));
    column->addWidget(titleLabel);
    column->addWidget(subtitleLabel);
    return box;
}

ElidingLabel* DashboardCard::lines(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                                   int maxLines, QWidget* parent)
{
    auto* label = new ElidingLabel(maxLines, parent);
    setLabelLook(label, pixelSize, weight, color);
    label->setFullText(text);
    return label;
}

void DashboardCard::runOnEnter(QAbstractButton* button)
{
    // The filter is a child of the button and is deleted with it.
    button->installEventFilter(new EnterRunsButton(button));
}

QWidget* DashboardCard::emptyChart(const QString& message, int height, QWidget* parent)
{
    auto* label = plainLabel(message, 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(parent), 0.6),
                             parent);
    label->setObjectName(QStringLiteral("emptyChart"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The message takes a fixed height, so the space it fills does not depend on the length of its
    // text.
    label->setFixedHeight(height);
    return label;
}

void DashboardCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel on each side centres the one-pixel border on whole pixels, which keeps its
    // straight edges sharp. The bottom is raised by kShadow to leave room for the shade.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadow);
    // A soft shadow: a few widening, fading outlines below the card.
    for (int step = 1; step <= kShadow; ++step) {
        QPainterPath shade;
        shade.addRoundedRect(card.translated(0, step), kRadius, kRadius);
        // The alpha is 10 at step 1, 8 at step 2 and 0 at step 6, so kShadow must not go above 6.
        // Each shape is a full card moved down by one more pixel; the panel is filled afterwards
        // and must stay last to cover all but the strip below.
        painter.fillPath(shade, QColor(0, 0, 0, 10 - 2 * step + 2));
    }
    QPainterPath path;
    path.addRoundedRect(card, kRadius, kRadius);
    painter.fillPath(path, panelColor(this));
    painter.setPen(QPen(ThemeColors::withOpacity(ThemeColors::divider(this), 0.55), 1));
    painter.drawPath(path);
}
