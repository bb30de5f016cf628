/*
 * Keeps a one-row warning in step with the shared connection state and the sync queue counts. Both
 * sources lead to refresh, which reads the whole state again, so the order in which they fire does
 * not matter. The button only opens the login screen; the banner hides once a later signal finds
 * the session valid.
 */
#include "widgets/session_expired_banner.h"

#include "core/network/connection_state.h"
#include "core/sync/sync_notifier.h"
#include "core/utils/async_task.h"
#include "ui/box_layouts.h"
#include "ui/connection_view.h"
#include "ui/route_key_registry.h"
#include "ui/screen_push.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

SessionExpiredBanner::SessionExpiredBanner(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sessionExpiredBanner"));
    // A QWidget subclass needs this attribute to draw the background and border set by its
    // stylesheet.
    setAttribute(Qt::WA_StyledBackground);
    const QColor accent = ThemeColors::isDark(this) ? QColor(0xef, 0x9a, 0x9a) : QColor(0xb7, 0x1c, 0x1c);
    // HexArgb keeps the alpha in the colour name; the default format would drop it and give solid
    // colours.
    setStyleSheet(QStringLiteral("#sessionExpiredBanner { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(ThemeColors::withOpacity(accent, 0.10).name(QColor::HexArgb),
                           ThemeColors::withOpacity(accent, 0.40).name(QColor::HexArgb)));

    auto* icon = new QLabel(this);
    icon->setPixmap(lineIcon(LineIcon::cloudOff, accent).pixmap(18, 18));
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("sessionExpiredText"));
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(accent.name()));
    m_signIn = new QPushButton(QStringLiteral("Se reconnecter"), this);
    m_signIn->setObjectName(QStringLiteral("sessionExpiredSignInButton"));
    m_signIn->setCursor(Qt::PointingHandCursor);
    connect(m_signIn, &QPushButton::clicked, this, &SessionExpiredBanner::openLogin);

    auto* row = rowLayout(this, {12, 8, 12, 8}, 10);
    row->addWidget(icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_signIn);

    connect(&ConnectionState::instance(), &ConnectionState::changed, this, &SessionExpiredBanner::refresh);
    connect(&SyncCountsNotifier::instance(), &SyncCountsNotifier::changed, this, &SessionExpiredBanner::refresh);
    // Sets the first state, since the signals report only later changes. It needs m_text to exist
    // already.
    refresh();
}

QString SessionExpiredBanner::text() const
{
    return m_text->text();
}

void SessionExpiredBanner::refresh()
{
    const bool expired = ConnectionView::sessionExpired();
    // Emptied while the session is valid, so text() does not return an outdated count from a
    // hidden banner.
    m_text->setText(expired ? ConnectionView::sessionExpiredText(ConnectionView::pendingCount()) : QString());
    setVisible(expired);
}

void SessionExpiredBanner::openLogin()
{
    pushRegisteredScreen(this, ShellScreenKeys::login);
}
