#include "pages/sync/sync_status_item_card.h"

#include "pages/sync/sync_status_rows.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCircle = 40;

} // namespace

SyncStatusItemCard::SyncStatusItemCard(const Json& row, std::function<void()> onRetry, QWidget* parent)
    : RoundedPanel(parent)
    , m_rowId(SyncStatusRows::text(row, "id"))
{
    using namespace SyncStatusRows;
    setObjectName(QStringLiteral("syncItemCard"));
    setRadius(16);
    setColors(ThemeColors::card(this), ThemeColors::withOpacity(ThemeColors::divider(this), 0.5));
    const QString status = text(row, "status");
    const QColor colour = statusColor(status);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 12, 10, 12);
    line->setSpacing(12);

    auto* circle = new RoundedPanel(this);
    circle->setRadius(-1);
    circle->setColors(ThemeColors::withOpacity(colour, 0.12), Qt::transparent);
    circle->setFixedSize(kCircle, kCircle);
    auto* centre = new QHBoxLayout(circle);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(iconLabel(lineIcon(resourceIcon(row)), 22, colour, circle), 0, Qt::AlignCenter);
    line->addWidget(circle, 0, Qt::AlignTop);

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
    chips->addWidget(chip(statusLabel(status), colour, QStringLiteral("statusChip")));
    const QString createdAt = text(row, "created_at");
    if (!createdAt.isEmpty()) {
        chips->addWidget(chip(shortDate(createdAt), ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65),
                              QStringLiteral("dateChip")));
    }
    chips->addStretch(1);
    texts->addLayout(chips);
    line->addLayout(texts, 1);

    if (hasRetry(status)) {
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

QWidget* SyncStatusItemCard::chip(const QString& text, const QColor& color, const QString& objectName)
{
    auto* pill = new RoundedPanel(this);
    pill->setObjectName(objectName);
    pill->setRadius(-1);
    pill->setColors(ThemeColors::withOpacity(color, 0.12), Qt::transparent);
    pill->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(9, 3, 9, 3);
    auto* label = plainLabel(text, 12, QFont::DemiBold, color, pill);
    label->setObjectName(QStringLiteral("chipLabel"));
    row->addWidget(label);
    return pill;
}
