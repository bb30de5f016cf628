/*
 * Shows one outcome as a tinted box. Each setStatus call derives the text, icon, colours and
 * visibility afresh from its two strings, so nothing of the previous outcome remains; the
 * constructor only builds the hidden row.
 */
#include "widgets/status_box.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

const QColor kErrorColor(0xB9, 0x1C, 0x1C);

} // namespace

StatusBox::StatusBox(QWidget* parent)
    : RoundedPanel(parent)
    , m_icon(new QLabel)
    , m_text(new QLabel)
{
    setObjectName(QStringLiteral("statusBox"));
    setRadius(12);
    m_text->setObjectName(QStringLiteral("statusBoxText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    auto* row = rowLayout(this, {12, 10, 12, 10}, 10);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setVisible(false);
}

void StatusBox::setStatus(const QString& error, const QString& success)
{
    m_error = !error.isEmpty();
    const QString text = m_error ? error : success;
    m_text->setText(text);
    // One base colour gives the faint fill, the stronger border and the icon, and the text takes a
    // darker shade of it.
    const QColor color = m_error ? kErrorColor : ThemeColors::primary(this);
    setColors(ThemeColors::withOpacity(color, 0.10), ThemeColors::withOpacity(color, 0.30));
    m_icon->setPixmap(lineIcon(m_error ? LineIcon::errorOutline : LineIcon::checkCircle, color).pixmap(20, 20));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, color.darker(130));
    m_text->setPalette(palette);
    setVisible(!text.isEmpty());
}

QString StatusBox::text() const
{
    // Asks whether the box itself is hidden, so the text is answered even before the screen around
    // it is shown.
    return isVisibleTo(parentWidget()) ? m_text->text() : QString();
}
