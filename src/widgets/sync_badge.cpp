#include "widgets/sync_badge.h"

#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>

SyncBadge::SyncBadge(QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("syncBadge"));
    setRadius(-1);
    const QColor primary = ThemeColors::primary(this);
    setColors(ThemeColors::withOpacity(primary, 0.10), ThemeColors::withOpacity(primary, 0.18));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(6);
    auto* spinner = new CircularProgress(12, 1.8, this);
    spinner->setColor(primary);
    row->addWidget(spinner);
    row->addWidget(plainLabel(QString::fromLatin1(kText), 12, QFont::Bold, primary, this));
}
