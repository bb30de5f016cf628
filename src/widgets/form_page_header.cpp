/*
 * Builds the whole card in its constructor: the back button, an optional lead label and the title
 * block go left to right into one row. A click is only passed on as backRequested, so the receiver
 * decides what leaving means. Theme colours are read once, while building.
 */
#include "widgets/form_page_header.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

FormPageHeader::FormPageHeader(const QString& title, const QString& subtitle, const QString& avatar, const QIcon& icon,
                               QWidget* parent)
    : RoundedPanel(parent)
    , m_back(new QToolButton(this))
{
    setObjectName(QStringLiteral("formHeader"));
    setRadius(18);
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    const QColor primary = ThemeColors::primary(this);
    auto* row = rowLayout(this, {12, 12, 16, 12}, 12);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setToolTip(QStringLiteral("Retour"));
    m_back->setAutoRaise(true);
    m_back->setIcon(lineIcon(LineIcon::arrowBack, ThemeColors::onSurface(this)));
    m_back->setIconSize(QSize(22, 22));
    connect(m_back, &QToolButton::clicked, this, &FormPageHeader::backRequested);
    row->addWidget(m_back);
    // With both null no label is added and the titles sit next to the button. An empty but
    // non-null avatar still gets its circle, and the avatar wins when both are given.
    if (!avatar.isNull() || !icon.isNull()) {
        auto* lead = new QLabel(this);
        lead->setObjectName(QStringLiteral("headerAvatar"));
        lead->setFixedSize(44, 44);
        lead->setAlignment(Qt::AlignCenter);
        // HexArgb keeps the alpha in the style sheet; plain name() would drop it and give a solid
        // tile.
        const QString tint = ThemeColors::withOpacity(primary, 0.12).name(QColor::HexArgb);
        if (!avatar.isNull()) {
            lead->setTextFormat(Qt::PlainText);
            lead->setText(avatar);
            // The radius of 22 is half of the 44 pixel side, which turns the square label into a
            // circle.
            lead->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 22px; font-size: 18px; font-weight: bold;")
                                    .arg(tint, primary.name()));
        } else {
            lead->setPixmap(icon.pixmap(22, 22));
            lead->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(tint));
        }
        row->addWidget(lead);
    }
    auto* texts = titleBlock(title, 20, subtitle, 0.65, 4, this);
    row->addLayout(texts, 1);
}
