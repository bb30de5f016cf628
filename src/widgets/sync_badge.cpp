/*
 * Puts a spinner in the primary colour before a fixed label and leaves the pill's look to
 * StatusPill::dress.
 */
#include "widgets/sync_badge.h"

#include "ui/circular_progress.h"
#include "ui/theme_colors.h"
#include "widgets/status_pill.h"

SyncBadge::SyncBadge(QWidget* parent)
    : RoundedPanel(parent)
{
    setObjectName(QStringLiteral("syncBadge"));
    auto* spinner = new CircularProgress(12, 1.8, this);
    spinner->setColor(ThemeColors::primary(this));
    StatusPill::dress(this, spinner, QString::fromLatin1(kText));
}
