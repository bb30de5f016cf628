/*
 * Lays out the reminder to confirm an e-mail address: an icon tile on the left, and on the right a
 * title, a text and a wrapping line with the status chip and two buttons. The account and the
 * status are read once, in the constructor, so a new state needs a new banner. The buttons only
 * call the two functions they were given; the banner does not change itself after a press.
 * `isWanted` is the separate test a caller can make before building one.
 */
#include "pages/dashboard/dashboard_email_banner.h"

#include "pages/dashboard/dashboard_card.h"
#include "ui/account_status_text.h"
#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kEmailWarningOrange(0xEF, 0x6C, 0x00);

// Builds both looks from the primary colour: tonal has a 14 % fill and an invisible border, the
// other a clear fill and a half-opaque border. The tonal border is transparent rather than absent,
// so both buttons keep the same 1 px box.
QPushButton* actionButton(const QString& label, LineIcon icon, const QString& objectName, bool tonal, QWidget* parent)
{
    const QColor primary = ThemeColors::primary(parent);
    auto* button = new QPushButton(lineIcon(icon, primary), label, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    DashboardCard::runOnEnter(button);
    // The tints are written as HexArgb since a plain `name()` drops the alpha and would give a
    // solid colour. %1 serves twice, for the text and for the focus border.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 14px;"
                       " padding: 5px 12px; font-weight: 600; }"
                       "QPushButton:focus { border: 2px solid %1; }")
            .arg(primary.name(), tonal ? ThemeColors::withOpacity(primary, 0.14).name(QColor::HexArgb) : QStringLiteral("transparent"),
                 tonal ? QStringLiteral("transparent") : ThemeColors::withOpacity(primary, 0.5).name(QColor::HexArgb)));
    return button;
}

} // namespace

DashboardEmailBanner::DashboardEmailBanner(const LocalAccountState& account, const QString& provisioningStatus,
                                           std::function<void()> onResend, std::function<void()> onVerified,
                                           QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emailBanner"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new DashboardCard(14, this);
    outer->addWidget(card);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Aligned to the top so that the tile stays beside the title when the text wraps over several
    // lines.
    row->addWidget(RoundedPanel::tile(iconLabel(lineIcon(LineIcon::mail), 24, kEmailWarningOrange, card), 44, 12,
                                      ThemeColors::withOpacity(kEmailWarningOrange, 0.14), card),
                   0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    const QColor ink = ThemeColors::onSurface(this);
    auto* title = plainLabel(QStringLiteral("Verifiez votre e-mail"), 15, QFont::Bold, ink, card);
    title->setObjectName(QStringLiteral("emailBannerTitle"));
    column->addWidget(title);
    auto* body = plainLabel(bodyText(account.email), 13, QFont::Normal, ThemeColors::withOpacity(ink, 0.65), card);
    body->setObjectName(QStringLiteral("emailBannerText"));
    // Without wrapping, a long address would push the minimum width of the whole banner out.
    body->setWordWrap(true);
    column->addWidget(body);

    auto* actions = new QWidget(card);
    auto* wrap = new WrapLayout(8, actions);
    wrap->setContentsMargins(0, 4, 0, 0);
    auto* chip = new RoundedPanel(actions);
    chip->setObjectName(QStringLiteral("emailStatusChip"));
    chip->setRadius(-1);
    chip->setColors(ThemeColors::withOpacity(kEmailWarningOrange, 0.12), ThemeColors::withOpacity(kEmailWarningOrange, 0.3));
    auto* chipRow = rowLayout(chip, {10, 4, 12, 4}, 6);
    chipRow->addWidget(iconLabel(lineIcon(LineIcon::syncProblem), 14, kEmailWarningOrange, chip));
    auto* chipLabel = plainLabel(chipText(provisioningStatus), 11, QFont::DemiBold, kEmailWarningOrange, chip);
    chipLabel->setObjectName(QStringLiteral("emailStatusText"));
    chipRow->addWidget(chipLabel);
    wrap->addWidget(chip);

    auto* resend = actionButton(QStringLiteral("Renvoyer"), LineIcon::mail, QStringLiteral("resendButton"), false, actions);
    // The function is moved into the connection and lives as long as it does. Both functions must
    // hold a target, since calling an empty `std::function` throws.
    connect(resend, &QPushButton::clicked, this, [action = std::move(onResend)] { action(); });
    wrap->addWidget(resend);
    auto* verified = actionButton(QStringLiteral("J'ai verifie"), LineIcon::verifiedUser, QStringLiteral("verifiedButton"),
                                  true, actions);
    connect(verified, &QPushButton::clicked, this, [action = std::move(onVerified)] { action(); });
    wrap->addWidget(verified);
    column->addWidget(actions);

    // The stretch gives the text column all the width the tile leaves.
    row->addLayout(column, 1);
    card->content()->addLayout(row);
}

// The optional is tested first, so an absent account gives false and is not dereferenced.
bool DashboardEmailBanner::isWanted(const std::optional<LocalAccountState>& account)
{
    return account && account->hasAccount && !account->isVerified;
}

// A status that is empty or only spaces is replaced by the pending word before the lookup, so "  "
// and "EMAIL_VERIFICATION_PENDING" give the same chip text.
QString DashboardEmailBanner::chipText(const QString& provisioningStatus)
{
    const QString trimmed = provisioningStatus.trimmed();
    return accountStatusText(trimmed.isEmpty() ? QString::fromLatin1(kPendingWord) : trimmed);
}

// The address is joined in rather than passed through `arg()`, and it appears exactly as given,
// without trimming.
QString DashboardEmailBanner::bodyText(const QString& email)
{
    return QStringLiteral("Votre compte local est actif. Confirmez ") + email +
           QStringLiteral(" pour securiser vos donnees et activer la synchronisation Valdrino.");
}
