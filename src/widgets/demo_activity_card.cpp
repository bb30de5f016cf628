/*
 * Draws an activity template as a clickable card. The constructor arranges child labels in a
 * layout, while paintEvent() paints the shadow, background and border beneath them. The labels let
 * mouse events through, so hovering and clicking anywhere on the card reach the button itself.
 */
#include "widgets/demo_activity_card.h"

#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// The label is created without a parent; it gets the card as parent and owner when its layout
// joins the card's row.
QLabel* oneLine(const QString& text, bool bold)
{
    auto* label = new ElidingLabel(1);
    label->setFullText(text);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (bold) {
        QFont font = label->font();
        font.setWeight(QFont::Bold);
        label->setFont(font);
    }
    return label;
}

} // namespace

DemoActivityCard::DemoActivityCard(const SandboxActivityTemplate& activity, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_code(activity.code)
    , m_iconName(look.iconName)
    , m_selected(look.selected)
{
    setObjectName(QStringLiteral("activityCard_") + activity.code);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The height is fixed to sizeHint(), so a list with spare room does not stretch the card
    // vertically.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The button's own text is not drawn, since paintEvent() replaces the base painting; the title
    // label below shows it.
    setText(activity.label);
    setAccessibleName(activity.label);
    const QColor primary = ThemeColors::primary(this);

    auto* tile = new QLabel;
    tile->setObjectName(QStringLiteral("activityTile"));
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    tile->setFixedSize(look.tileSide, look.tileSide);
    tile->setAlignment(Qt::AlignCenter);
    // The radius follows the tile's side and the icon below takes half of it: a side of 48 gives a
    // radius of 12 and a 24 pixel icon. HexArgb keeps the alpha, which the default name() would
    // drop.
    tile->setStyleSheet(QStringLiteral("#activityTile { background: %1; border-radius: %2px; }")
                            .arg(ThemeColors::withOpacity(primary, look.tint).name(QColor::HexArgb))
                            .arg(look.tileSide / 4));
    tile->setPixmap(look.icon.pixmap(look.tileSide / 2, look.tileSide / 2));

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    // The stretch gives the title the free width, so the check mark stays at the right end.
    titleRow->addWidget(oneLine(activity.label, true), 1);
    if (m_selected) {
        auto* check = new QLabel;
        check->setObjectName(QStringLiteral("selectedCheck"));
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        check->setPixmap(lineIcon(LineIcon::checkCircle, primary).pixmap(18, 18));
        titleRow->addWidget(check);
    }

    auto* description = oneLine(activity.description, false);
    QPalette grey = description->palette();
    // QLabel draws its text with the WindowText role, so changing this role alone greys the
    // description.
    grey.setColor(QPalette::WindowText, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.62));
    description->setPalette(grey);

    auto* tags = new QHBoxLayout;
    tags->setSpacing(6);
    // The counts are the sizes of the template's name lists: 12 product names give "12 produits".
    for (const QString& tag : {QString::number(activity.productNames.size()) + QStringLiteral(" produits"),
                               QString::number(activity.clientNames.size()) + QStringLiteral(" clients"),
                               QString::number(activity.categoryNames.size()) + QStringLiteral(" categories")}) {
        // The pointers are kept so that tags() can read the texts back from the labels.
        m_tags << chip(tag);
        tags->addWidget(m_tags.last());
    }
    // The stretch takes the leftover width and keeps the chips together at the left.
    tags->addStretch(1);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    text->addLayout(titleRow);
    text->addWidget(description);
    text->addLayout(tags);

    auto* chevron = new QLabel;
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setPixmap(lineIcon(LineIcon::chevronRight, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.5))
                           .pixmap(18, 18));

    // The row is the card's own layout: adding to it gives the card the labels made above,
    // including those in nested layouts.
    auto* row = rowLayout(this, {12, 10, 10, 10}, 12);
    row->addWidget(tile, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

QStringList DemoActivityCard::tags() const
{
    QStringList texts;
    for (const QLabel* tag : m_tags)
        texts << tag->text();
    return texts;
}

QIcon DemoActivityCard::iconNamed(const QString& name, const QColor& color)
{
    // Built once, at the first call. Several names may share a drawing, as "construction" and
    // "hardware" do, and a name without an entry falls back to the storefront.
    static const QHash<QString, LineIcon> drawings = {
        {QStringLiteral("local_pharmacy"), LineIcon::plus},
        {QStringLiteral("local_grocery_store"), LineIcon::cart},
        {QStringLiteral("restaurant"), LineIcon::receipt},
        {QStringLiteral("construction"), LineIcon::wrench},
        {QStringLiteral("hardware"), LineIcon::wrench},
        {QStringLiteral("warehouse"), LineIcon::warehouse},
        {QStringLiteral("school"), LineIcon::book},
        {QStringLiteral("computer"), LineIcon::devices},
        {QStringLiteral("spa"), LineIcon::sparkle},
        {QStringLiteral("point_of_sale"), LineIcon::pointOfSale},
        {QStringLiteral("inventory_2"), LineIcon::box},
        {QStringLiteral("business_center"), LineIcon::wallet},
    };
    return lineIcon(drawings.value(name, LineIcon::storefront), color);
}

QLabel* DemoActivityCard::chip(const QString& text, QWidget* parent)
{
    auto* chip = new QLabel(text, parent);
    chip->setObjectName(QStringLiteral("activityChip"));
    // By default QLabel guesses the format from the content; this shows the text exactly as given.
    chip->setTextFormat(Qt::PlainText);
    chip->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QColor primary = ThemeColors::primary(chip);
    chip->setStyleSheet(QStringLiteral("#activityChip { background: %1; color: %2; border-radius: 8px; "
                                       "padding: 1px 7px; font-size: 11px; font-weight: 600; }")
                            .arg(ThemeColors::withOpacity(primary, 0.08).name(QColor::HexArgb), primary.name()));
    return chip;
}

// Both hints rely on layout(), which the constructor has installed before a caller can ask for
// them.
QSize DemoActivityCard::sizeHint() const
{
    return layout()->sizeHint();
}

QSize DemoActivityCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void DemoActivityCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ThemeColors::primary(this);
    // The inset of 1 leaves room for the border. A selected card gives up 3 at the bottom for its
    // shadow, the same box moved down by 2: in a height of 60 the box ends at 57 and the shadow at
    // 59.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, m_selected ? -3 : -1);
    if (m_selected) {
        // The raised card: a soft shadow under it.
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 2), 14, 14);
        painter.fillPath(shadow, QColor(0, 0, 0, 28));
    }
    QPainterPath path;
    path.addRoundedRect(box, 14, 14);
    QColor fill = ThemeColors::card(this);
    painter.fillPath(path, fill);
    // The tint goes over the card colour already painted, and pressed is tested first because a
    // pressed card is usually under the mouse too.
    if (isDown())
        painter.fillPath(path, ThemeColors::withOpacity(primary, 0.10));
    else if (underMouse())
        painter.fillPath(path, ThemeColors::withOpacity(primary, 0.05));
    // Focus or selection picks the primary colour, and focus alone decides the width: 2 with it, 1
    // for a card that is merely selected.
    painter.setPen(hasFocus() || m_selected ? QPen(primary, hasFocus() ? 2 : 1) : QPen(ThemeColors::divider(this), 1));
    painter.drawPath(path);
}

void DemoActivityCard::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter act like a click. Returning without the base call leaves the event
    // accepted, so it does not travel on to the parent; other keys keep the base class's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
