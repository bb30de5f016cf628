/*
 * Builds the card of one queue row in its constructor, from left to right: icon, texts with the
 * chips below them, then the retry button if the status allows one. The wording, icon and colour
 * come from SyncStatusRows; the card keeps just the row's id and is not updated afterwards.
 */
#include "pages/sync/sync_status_item_card.h"

#include "pages/sync/queue_card_parts.h"
#include "pages/sync/sync_status_rows.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SyncStatusItemCard::SyncStatusItemCard(const Json& row, std::function<void()> onRetry, QWidget* parent)
    : RoundedPanel(parent)
    , m_rowId(SyncStatusRows::text(row, "id"))
{
    using namespace SyncStatusRows;
    setObjectName(QStringLiteral("syncItemCard"));
    styleQueueCard(this);
    const QString status = text(row, "status");
    const QColor colour = statusColor(status);

    auto* line = rowLayout(this, {14, 12, 10, 12}, 12);

    addIconCircle(line, this, resourceIcon(row), colour);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = plainLabel(resourceName(row), 15, QFont::Bold, ThemeColors::onSurface(this), this);
    name->setObjectName(QStringLiteral("itemName"));
    texts->addWidget(name);
    auto* explained =
        plainLabel(explanation(row), 13, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.72), this);
    explained->setObjectName(QStringLiteral("itemExplanation"));
    explained->setWordWrap(true);
    texts->addWidget(explained);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(queueChip(this, statusLabel(status), colour, QStringLiteral("statusChip")));
    const QString createdAt = text(row, "created_at");
    if (!createdAt.isEmpty()) {
        chips->addWidget(queueChip(this, shortDate(createdAt), ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65),
                                  QStringLiteral("dateChip")));
    }
    // The stretch takes the spare width, which keeps the chips together on the left.
    chips->addStretch(1);
    texts->addLayout(chips);
    line->addLayout(texts, 1);

    // A "waiting_dependency" row gets the button and a "retry_waiting" row does not, although both
    // are labelled "En attente". Without a button, `onRetry` is simply dropped with the
    // constructor's arguments.
    if (hasRetry(status))
        addRetryButton(line, this, std::move(onRetry));
}
