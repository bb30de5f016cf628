/*
 * Draws a round cart button with a count badge laid over its top-right corner. The constructor
 * fixes the geometry and styles both children from the theme, then setCount updates the text, the
 * visibility and the position of the badge together.
 */
#include "widgets/pos/cart_badge_button.h"

#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QLabel>
#include <QToolButton>

CartBadgeButton::CartBadgeButton(int count, std::function<void()> onPressed, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("cartBadgeButton"));
    setToolTip(QStringLiteral("Panier"));
    // Room above and to the right so the badge is never clipped.
    setFixedSize(kDiameter + kBadgeOverlap, kDiameter + kBadgeOverlap);

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("cartButton"));
    m_button->setToolTip(QStringLiteral("Panier"));
    m_button->setGeometry(0, kBadgeOverlap, kDiameter, kDiameter);
    m_button->setIcon(lineIcon(LineIcon::cart, ThemeColors::onPrimary(this)));
    m_button->setIconSize(QSize(18, 18));
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; }")
                                .arg(kDiameter / 2)
                                .arg(ThemeColors::primary(this).name()));
    connect(m_button, &QToolButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("cartBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    // The badge covers part of the button, so clicks on it must reach the button beneath.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = m_badge->font();
    font.setPixelSize(10);
    font.setWeight(QFont::Black);
    m_badge->setFont(font);
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: #D32F2F; border: 1.5px solid %1;"
                                          " border-radius: 8px; padding: 0 4px; }")
                               .arg(ThemeColors::surface(this).name()));
    setCount(count);
}

QString CartBadgeButton::badgeText(int count)
{
    if (count <= 0)
        return {};
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

// The text is set before placeBadge, which measures it to choose the width. m_count keeps the
// number as given, even when the badge shows "99+" or is hidden.
void CartBadgeButton::setCount(int count)
{
    m_count = count;
    m_badge->setText(badgeText(count));
    m_badge->setVisible(count > 0);
    placeBadge();
}

void CartBadgeButton::placeBadge()
{
    m_badge->adjustSize();
    const int height = 16;
    // Never narrower than high, so one digit keeps a round badge. The right edge stays at 42: a
    // width of 16 starts at x = 26, a width of 28 at x = 14.
    const int width = std::max(height, m_badge->sizeHint().width());
    m_badge->setGeometry(kDiameter + kBadgeOverlap - width, 0, width, height);
    m_badge->raise();
}
