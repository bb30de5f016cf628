// The welcome screen's workspace view: the known workspace and its resume.
#include "pages/entry/welcome_page.h"

#include "core/session/session_manager.h"
#include "core/utils/async_task.h"
#include "pages/entry/welcome_parts.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/action_card.h"
#include "widgets/app_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace WelcomeParts;

// Builds new widgets on every call and keeps no pointer to them; the caller has to place them in a
// layout, which gives them a parent. The expired flag changes the text line and also adds the
// banner at the end.
QList<QWidget*> WelcomePage::workspaceIdentity()
{
    QList<QWidget*> items;
    items << logo(m_desktop ? 86 : 82);
    items << textLabel(QStringLiteral("Bonjour, ") + tenantOrUserLabel(), QStringLiteral("greetingLabel"), 26,
                       QFont::Black);
    items << textLabel(m_remoteSessionExpired
                           ? QStringLiteral("Session en ligne expiree. Vous pouvez continuer a travailler hors ligne. "
                                            "La synchronisation reprendra apres reconnexion.")
                           : QStringLiteral("Vos donnees locales souvrent immediatement."),
                       QStringLiteral("workspaceLine"), 14, QFont::Normal);
    items << statusPill();
    if (m_remoteSessionExpired) {
        auto* banner = new QWidget;
        banner->setObjectName(QStringLiteral("expiredBanner"));
        banner->setAttribute(Qt::WA_StyledBackground);
        // The id selector keeps the border and background on the banner itself; a bare rule would
        // also reach the labels inside. HexArgb is needed because the default colour name drops
        // the alpha, which would turn the faint tint solid.
        banner->setStyleSheet(QStringLiteral("#expiredBanner { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                  .arg(ThemeColors::withOpacity(kOfflineAmber, 0.12).name(QColor::HexArgb),
                                       ThemeColors::withOpacity(kOfflineAmber, 0.45).name(QColor::HexArgb)));
        auto* row = rowLayout(banner, {12, 10, 12, 10}, 10);
        auto* icon = new QLabel;
        icon->setPixmap(lineIcon(LineIcon::warning, kOfflineAmber.darker(130)).pixmap(20, 20));
        // Top alignment keeps the icon beside the first line when the text wraps, and the text's
        // stretch of 1 gives it the remaining width.
        row->addWidget(icon, 0, Qt::AlignTop);
        QLabel* text = textLabel(
            QStringLiteral("La synchronisation reprendra apres reconnexion. Les donnees locales restent accessibles."),
            QStringLiteral("expiredBannerText"), 13, QFont::DemiBold);
        // The label's own palette is copied so that only the text colour changes. A factor of 170
        // divides the colour's brightness by 1.7 against 1.3 for the icon, which makes the text
        // the darker of the two.
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, kOfflineAmber.darker(170));
        text->setPalette(palette);
        row->addWidget(text, 1);
        items << banner;
    }
    return items;
}

QWidget* WelcomePage::commerceHeader()
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("commerceHeader"));
    auto* row = rowLayout(header, {0, 0, 0, 0}, 12);
    // A label "Chez Awa" gives CA and a single word "Boutique" gives BO; CO is the fallback handed
    // to _initials.
    QWidget* avatar = ActionCard::initialsAvatar(_initials(tenantOrUserLabel(), QStringLiteral("CO")), kOnlineGreen,
                                                 QStringLiteral("commerceInitials"));
    row->addWidget(avatar);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* name = textLabel(tenantOrUserLabel(), QStringLiteral("commerceName"), 16, QFont::Bold);
    // Keeps the name on a single line, so a long one doesn't push the pill below it down.
    name->setWordWrap(false);
    column->addWidget(name);
    // Left alignment leaves the pill at its own width; without it the column would stretch it
    // across the row.
    column->addWidget(pill(QStringLiteral("activityPill"), QIcon(), activityLabel(), kTeal, 135), 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    return header;
}

QWidget* WelcomePage::branchCard()
{
    QWidget* avatar = ActionCard::initialsAvatar(_initials(tenantOrUserLabel(), QStringLiteral("PV")), kBlue,
                                                 QStringLiteral("branchInitials"));
    auto* card = new ActionCard(avatar, tenantOrUserLabel());
    card->setObjectName(QStringLiteral("branchCard"));
    // Trimming serves the test only: a label made of spaces counts as missing, while a real one is
    // shown as it came.
    const QString user = connectedUserLabel();
    card->addLine(user.trimmed().isEmpty() ? QStringLiteral("Adresse non renseignee") : user, 1)
        ->setObjectName(QStringLiteral("branchAddress"));
    card->addLine(QStringLiteral("Point de vente principal"), 1, kTeal);
    // The same flag is tested at the top of _continueLocalFirst; testing it here as well avoids
    // launching a task that would return at once.
    connect(card, &QAbstractButton::clicked, this, [this] {
        if (!m_isOpening)
            launchDetached(_continueLocalFirst(kBranchCardReason));
    });
    return card;
}

QList<QWidget*> WelcomePage::workspaceActions()
{
    QList<QWidget*> items;
    items << commerceHeader() << branchCard();
    AppButton* resume = mainButton(QStringLiteral("Continuer avec cette activite"), QStringLiteral("resumeButton"));
    // Runs the same flow as the branch card; only the reason differs, and it is passed on to the
    // background resume.
    resume->setAction([this] { launchDetached(_continueLocalFirst(kPrimaryReason)); });
    // The pointer must be set before setOpening is called with the unchanged flag, so that a
    // button built during an opening is already known when the state is applied again. Being a
    // QPointer, it clears itself when the view is rebuilt and the button deleted.
    m_resumeButton = resume;
    setOpening(m_isOpening);
    items << resume;

    ActionCard* reconnect = secondaryCard(QStringLiteral("reconnectCard"), LineIcon::sync, ThemeColors::primary(this),
                                          QStringLiteral("Reconnecter les services en ligne"),
                                          QStringLiteral("Synchroniser et travailler sur plusieurs appareils"));
    // Opening the login is a plain call, while the two links below start coroutines and so go
    // through launchDetached. Passing this as context ends each connection with the screen.
    connect(reconnect, &QAbstractButton::clicked, this, [this] { openLogin(); });
    ActionCard* create = secondaryCard(QStringLiteral("createAccountCard"), LineIcon::person, kOnlineGreen,
                                       QStringLiteral("Creer un compte"),
                                       QStringLiteral("Espace local immediat, synchronisation plus tard."));
    connect(create, &QAbstractButton::clicked, this, [this] { launchDetached(_openCreateLocalAccount()); });
    QPushButton* logout = textLink(QStringLiteral("Se deconnecter"), LineIcon::logout, QStringLiteral("logoutLink"),
                                   ThemeColors::onSurface(this));
    connect(logout, &QPushButton::clicked, this, [this] { launchDetached(_logoutLocally()); });
    items << reconnect << create << logout;
    return items;
}

