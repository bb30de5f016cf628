/*
 * Lays out one stored notice as an icon, a column of texts and a remove button, all filled once
 * from the record. A click only runs the callback: the card neither deletes itself nor touches the
 * store. The page removes the notice and draws new cards after its next load.
 */
#include "pages/sync/notification_card.h"

#include "pages/sync/notifications_page_text.h"
#include "pages/sync/queue_card_parts.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

NotificationCard::NotificationCard(const Json& record, std::function<void()> onRemove, QWidget* parent)
    : RoundedPanel(parent)
{
    using namespace NotificationsPageText;
    setObjectName(QStringLiteral("notificationCard"));
    styleQueueCard(this);
    const QColor colour = notificationColor(record);
    const QColor ink = ThemeColors::onSurface(this);

    auto* line = rowLayout(this, {14, 12, 8, 12}, 12);
    // addIconCircle() returns the circle it has already put in the line, so it can still be named
    // here.
    addIconCircle(line, this, notificationIcon(record), colour)->setObjectName(QStringLiteral("noticeIcon"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = plainLabel(_friendlyNotificationTitle(record), 15, QFont::Bold, ink, this);
    title->setObjectName(QStringLiteral("noticeTitle"));
    title->setWordWrap(true);
    texts->addWidget(title);
    auto* body = plainLabel(_friendlyNotificationBody(record), 13, QFont::Normal, ThemeColors::withOpacity(ink, 0.75), this);
    body->setObjectName(QStringLiteral("noticeBody"));
    body->setWordWrap(true);
    texts->addWidget(body);
    auto* date = plainLabel(_shortDate(record), 12, QFont::Normal, ThemeColors::withOpacity(ink, 0.55), this);
    date->setObjectName(QStringLiteral("noticeDate"));
    texts->addWidget(date);
    // Stretch 1 gives the texts all the spare width and pushes the remove button to the far edge.
    line->addLayout(texts, 1);

    auto* remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("removeNotificationButton"));
    remove->setToolTip(QStringLiteral("Retirer"));
    remove->setAccessibleName(QStringLiteral("Retirer"));
    remove->setText(QStringLiteral("\u00d7"));
    remove->setAutoRaise(true);
    // The connection owns the callback. It is called without a test, so the caller must pass a
    // non-empty function: an empty one would throw std::bad_function_call on the click.
    connect(remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
    line->addWidget(remove, 0, Qt::AlignTop);
}
