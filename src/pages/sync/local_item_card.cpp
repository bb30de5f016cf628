/*
 * Builds the card of one queue row in a single pass: the row's status gives one colour to both the
 * icon circle and the chip, and decides whether a retry button ends the line. Nothing is updated
 * later, so a changed row needs a new card, which the notifications page gets by rebuilding its
 * lists.
 */
#include "pages/sync/local_item_card.h"

#include "pages/sync/notifications_page_text.h"
#include "pages/sync/queue_card_parts.h"
#include "pages/sync/sync_status_rows.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

LocalItemCard::LocalItemCard(const Json& item, std::function<void()> onRetry, QWidget* parent)
    : RoundedPanel(parent)
    , m_itemId(SyncStatusRows::text(item, "id"))
{
    setObjectName(QStringLiteral("localItemCard"));
    styleQueueCard(this);
    const QString status = SyncStatusRows::text(item, "status");
    const QColor colour = SyncStatusRows::statusColor(status);
    const QColor ink = ThemeColors::onSurface(this);

    auto* line = rowLayout(this, {14, 12, 8, 12}, 12);
    addIconCircle(line, this, NotificationsPageText::itemIcon(item), colour);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* kind = plainLabel(NotificationsPageText::itemKind(item), 15, QFont::Bold, ink, this);
    kind->setObjectName(QStringLiteral("itemKind"));
    texts->addWidget(kind);
    auto* message = plainLabel(NotificationsPageText::_friendlyDataMessage(item), 13, QFont::Normal,
                               ThemeColors::withOpacity(ink, 0.75), this);
    message->setObjectName(QStringLiteral("itemMessage"));
    message->setWordWrap(true);
    texts->addWidget(message);
    // Left alignment keeps the chip at its own width; without it the column would offer it the
    // full width.
    texts->addWidget(queueChip(this, SyncStatusRows::statusLabel(status), colour, QStringLiteral("statusChip")), 0,
                     Qt::AlignLeft);
    line->addLayout(texts, 1);

    // A status without retry leaves onRetry unused, and it is dropped when the constructor
    // returns.
    if (SyncStatusRows::hasRetry(status))
        addRetryButton(line, this, std::move(onRetry));
}
