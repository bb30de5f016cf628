/*
 * Lays out a tinted icon circle and, beside it, a label above a count that reads "0" until
 * setCount is called. The number is kept only as the label's text, which countText reads back, so
 * there is no second copy to keep in step.
 */
#include "widgets/queue_metric_card.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kCircle = 40;

} // namespace

QueueMetricCard::QueueMetricCard(const QString& label, const QIcon& icon, const QColor& color, QWidget* parent)
    : RoundedPanel(parent)
{
    setRadius(16);
    setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    // An ignored width lets the surrounding layout size the card whatever the length of its label;
    // the height stays that of the content.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* row = rowLayout(this, {14, 12, 14, 12}, 12);

    // The radius of -1 asks for half the painted height, (40 - 1) / 2 = 19.5 here, which turns the
    // square tile into a circle.
    auto* circle = RoundedPanel::tile(iconLabel(icon, 22, color, this), kCircle, -1, ThemeColors::withOpacity(color, 0.12),
                                      this);
    row->addWidget(circle, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(label, 13, QFont::Medium, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.7), this);
    name->setObjectName(QStringLiteral("metricLabel"));
    texts->addWidget(name);
    m_count = plainLabel(QStringLiteral("0"), 16, QFont::Bold, ThemeColors::onSurface(this), this);
    m_count->setObjectName(QStringLiteral("metricCount"));
    texts->addWidget(m_count);
    row->addLayout(texts, 1);
}

void QueueMetricCard::setCount(qint64 count)
{
    m_count->setText(QString::number(count));
}

QString QueueMetricCard::countText() const
{
    return m_count->text();
}
