/*
 * Keeps the whole text in one field and hands QLabel a copy cut to the current width. Each resize
 * cuts again from the full text, so a label that widens gets its words back. The preferred width
 * is measured on the stored text, not on what is shown, and so does not shrink after a cut.
 */
#include "ui/eliding_label.h"

#include "ui/text_elide.h"

#include <QFontMetrics>

ElidingLabel::ElidingLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(m_maxLines > 1);
    // One line has a fixed height. With several lines the height follows the width, so the layout
    // must be free to change it.
    setSizePolicy(QSizePolicy::Preferred, m_maxLines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

void ElidingLabel::setFullText(const QString& text)
{
    m_fullText = text;
    refresh();
    // The preferred size depends on the full text, so the layout is told to ask again.
    updateGeometry();
}

bool ElidingLabel::hasHeightForWidth() const
{
    return m_maxLines > 1;
}

int ElidingLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = std::max(1, width - margins.left() - margins.right());
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20),
        Qt::TextWordWrap | Qt::AlignLeft, elidedFor(inner));
    return bounds.height() + margins.top() + margins.bottom();
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * 3 + margins.left() + margins.right(),
        fontMetrics().height() + margins.top() + margins.bottom());
}

QSize ElidingLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // A little slack: eliding at the exact advance may cut the last glyph.
    const int textWidth = fontMetrics().horizontalAdvance(m_fullText) + 2;
    // With average characters 7 pixels wide, a multi-line label asks for at most 420 pixels and
    // wraps the rest.
    const int width = m_maxLines > 1 ? std::min(textWidth, fontMetrics().averageCharWidth() * 60) : textWidth;
    const int inner = std::max(1, width);
    const int height = m_maxLines > 1 ? heightForWidth(inner + margins.left() + margins.right())
                                      : fontMetrics().height() + margins.top() + margins.bottom();
    return QSize(inner + margins.left() + margins.right(), height);
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

QString ElidingLabel::elidedFor(int width) const
{
    if (m_maxLines == 1)
        return fontMetrics().elidedText(m_fullText, Qt::ElideRight, width);
    return elideToLines(m_fullText, font(), width, m_maxLines);
}

void ElidingLabel::refresh()
{
    const int inner = contentsRect().width();
    // Without a usable width there is nothing to cut to; the full text stands until a resize
    // brings one.
    QLabel::setText(inner > 0 ? elidedFor(inner) : m_fullText);
}
