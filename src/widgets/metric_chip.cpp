/*
 * Shows a label and its value as one text in a tinted pill. The label is kept apart from the shown
 * text so that `setValue` can rebuild the whole string, and `text` returns that joined string
 * rather than the value alone.
 */
#include "widgets/metric_chip.h"

#include "ui/theme_colors.h"
#include "ui/pixel_font.h"

#include <QHBoxLayout>
#include <QLabel>

MetricChip::MetricChip(const QString& label, const QString& value, QWidget* parent)
    : RoundedPanel(parent)
    , m_labelText(label)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("metricChip"));
    setRadius(-1);
    // A pill keeps its own height: stretched by a taller header row it became an oval.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const QColor primary = ThemeColors::primary(this);
    setColors(ThemeColors::withOpacity(primary, 0.10), ThemeColors::withOpacity(primary, 0.18));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    m_label->setTextFormat(Qt::PlainText);
    setPixelFont(m_label, 13, QFont::Bold);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(primary.name()));
    row->addWidget(m_label);
    setValue(value);
}

void MetricChip::setValue(const QString& value)
{
    // A label "Total" with the value "12" gives "Total : 12".
    m_label->setText(m_labelText + QStringLiteral(" : ") + value);
}

QString MetricChip::text() const
{
    return m_label->text();
}
