/*
 * Lays out an icon and a bold label on a tinted rounded panel. The static dress does the styling
 * for any RoundedPanel, so another widget can take the look with its own leading widget;
 * setContent later swaps only the pixmap and the text.
 */
#include "widgets/status_pill.h"

#include "ui/box_layouts.h"
#include "ui/pixel_font.h"
#include "ui/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>

// m_icon is declared before m_label and must stay so: dress puts the icon in the row while m_label
// is being initialised.
StatusPill::StatusPill(const QString& label, const QIcon& icon, QWidget* parent)
    : RoundedPanel(parent)
    , m_icon(new QLabel(this))
    , m_label(dress(this, m_icon, label))
{
    setObjectName(QStringLiteral("statusPill"));
    setContent(label, icon);
}

QLabel* StatusPill::dress(RoundedPanel* panel, QWidget* lead, const QString& label)
{
    panel->setRadius(-1);
    const QColor primary = ThemeColors::primary(panel);
    panel->setColors(ThemeColors::withOpacity(primary, 0.10), ThemeColors::withOpacity(primary, 0.18));
    auto* row = rowLayout(panel, {10, 4, 12, 4}, 6);
    auto* text = new QLabel(label, panel);
    text->setTextFormat(Qt::PlainText);
    setPixelFont(text, 12, QFont::Bold);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(primary.name()));
    row->addWidget(lead);
    row->addWidget(text);
    return text;
}

void StatusPill::setContent(const QString& label, const QIcon& icon)
{
    m_icon->setPixmap(icon.pixmap(14, 14));
    m_label->setText(label);
}

QString StatusPill::label() const
{
    return m_label->text();
}
