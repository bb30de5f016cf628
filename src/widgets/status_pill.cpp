#include "widgets/status_pill.h"

#include "ui/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>

StatusPill::StatusPill(const QString& label, const QIcon& icon, QWidget* parent)
    : RoundedPanel(parent)
    , m_icon(new QLabel(this))
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("statusPill"));
    setRadius(-1);
    const QColor primary = ThemeColors::primary(this);
    setColors(ThemeColors::withOpacity(primary, 0.10), ThemeColors::withOpacity(primary, 0.18));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(6);
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPixelSize(12);
    font.setBold(true);
    m_label->setFont(font);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(primary.name()));
    row->addWidget(m_icon);
    row->addWidget(m_label);
    setContent(label, icon);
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
