#include "pages/sync/local_item_card.h"

#include "pages/sync/notifications_page_text.h"
#include "pages/sync/sync_status_rows.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

LocalItemCard::LocalItemCard(const Json& item, std::function<void()> onRetry, QWidget* parent)
    : RoundedPanel(parent)
    , m_itemId(SyncStatusRows::text(item, "id"))
{
    setObjectName(QStringLiteral("localItemCard"));
    setRadius(16);
    setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    const QString status = SyncStatusRows::text(item, "status");
    const QColor colour = SyncStatusRows::statusColor(status);
    const QColor ink = ThemeColors::onSurface(this);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 12, 8, 12);
    line->setSpacing(12);
    auto* circle = new RoundedPanel(this);
    circle->setRadius(-1);
    circle->setColors(ThemeColors::withOpacity(colour, 0.12), Qt::transparent);
    circle->setFixedSize(40, 40);
    auto* centre = new QHBoxLayout(circle);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(iconLabel(lineIcon(NotificationsPageText::itemIcon(item)), 22, colour, circle), 0, Qt::AlignCenter);
    line->addWidget(circle, 0, Qt::AlignTop);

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
    auto* chip = new RoundedPanel(this);
    chip->setObjectName(QStringLiteral("statusChip"));
    chip->setRadius(-1);
    chip->setColors(ThemeColors::withOpacity(colour, 0.12), Qt::transparent);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(9, 3, 9, 3);
    chipRow->addWidget(plainLabel(SyncStatusRows::statusLabel(status), 12, QFont::DemiBold, colour, chip));
    texts->addWidget(chip, 0, Qt::AlignLeft);
    line->addLayout(texts, 1);

    if (SyncStatusRows::hasRetry(status)) {
        auto* retry = new QToolButton(this);
        retry->setObjectName(QStringLiteral("itemRetryButton"));
        retry->setToolTip(QStringLiteral("Reessayer"));
        retry->setAccessibleName(QStringLiteral("Reessayer"));
        retry->setIcon(lineIcon(LineIcon::refresh, ThemeColors::primary(this)));
        retry->setIconSize(QSize(18, 18));
        retry->setAutoRaise(true);
        connect(retry, &QToolButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
        line->addWidget(retry, 0, Qt::AlignTop);
    }
}
