/*
 * Turns a single box layout between stacked and side by side. Every resize goes through
 * arrangeFor, which returns early when the arrangement already fits the width, and otherwise
 * changes the direction, then the trailing width, then emits the signal.
 */
#include "widgets/responsive_row.h"

#include <QBoxLayout>
#include <QResizeEvent>

ResponsiveRow::ResponsiveRow(QWidget* leading, QWidget* trailing, int breakpoint, int spacing, int trailingWidth,
                             QWidget* parent)
    : QWidget(parent)
    , m_layout(new QBoxLayout(QBoxLayout::TopToBottom, this))
    , m_trailing(trailing)
    , m_breakpoint(breakpoint)
    , m_trailingWidth(trailingWidth)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    m_layout->addWidget(leading, 1);
    m_layout->addWidget(trailing);
}

void ResponsiveRow::arrangeFor(int width)
{
    const bool sideBySide = width >= m_breakpoint;
    // The row starts stacked, so a first width below the breakpoint changes nothing and emits
    // nothing.
    if (sideBySide == m_sideBySide && m_layout->direction() == (sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_sideBySide = sideBySide;
    m_layout->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (m_trailingWidth > 0) {
        // Equal minimum and maximum pin the width; stacked, both limits are lifted so that the
        // trailing widget can fill the row.
        m_trailing->setMinimumWidth(sideBySide ? m_trailingWidth : 0);
        m_trailing->setMaximumWidth(sideBySide ? m_trailingWidth : QWIDGETSIZE_MAX);
    }
    // Emitted last, so that a listener finds the new arrangement already applied.
    emit arrangementChanged(sideBySide);
}

void ResponsiveRow::resizeEvent(QResizeEvent* event)
{
    arrangeFor(event->size().width());
    QWidget::resizeEvent(event);
}
