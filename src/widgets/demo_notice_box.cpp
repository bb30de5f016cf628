/*
 * Paints a panel in one orange at several strengths and fills its single row with a warning icon
 * and a bold label.
 */
#include "widgets/demo_notice_box.h"

#include "ui/box_layouts.h"
#include "ui/eliding_label.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>

DemoNoticeBox::DemoNoticeBox(const QString& text, QWidget* parent)
    : RoundedPanel(parent)
    , m_text(text)
{
    setObjectName(QStringLiteral("demoNoticeBox"));
    const QColor orange(0xEF, 0x6C, 0x00);
    QColor tint = orange;
    // The same orange serves twice: at 10 % opacity for the fill and 35 % for the border.
    tint.setAlphaF(0.10F);
    QColor border = orange;
    border.setAlphaF(0.35F);
    setColors(tint, border);
    setRadius(12);
    auto* row = rowLayout(this, {12, 10, 12, 10}, 10);
    auto* icon = new QLabel;
    icon->setPixmap(lineIcon(LineIcon::warning, orange).pixmap(20, 20));
    row->addWidget(icon);
    auto* line = new ElidingLabel(1);
    line->setFullText(text);
    QFont bold = line->font();
    bold.setBold(true);
    line->setFont(bold);
    QPalette palette = line->palette();
    // darker(130) divides the brightness by 1.3, so the text is darker than the icon.
    palette.setColor(QPalette::WindowText, orange.darker(130));
    line->setPalette(palette);
    row->addWidget(line, 1);
}
