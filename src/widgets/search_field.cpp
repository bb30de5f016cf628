/*
 * Turns the raw text of a line edit into a normalised query and announces only real changes of it.
 * Typing, the clear button and Escape all end in textChanged, so onTextChanged is the one place
 * that keeps the query, the button's visibility and the signal in step. The icons are painted in
 * code, in the theme's colour at construction.
 */
#include "widgets/search_field.h"

#include "ui/theme_colors.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <functional>

namespace {

// A 32 × 32 icon drawn by `draw` with a round-capped pen of 3 in `color`.
QIcon strokedIcon(const QColor& color, const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    draw(painter);
    // Painting must be over before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon searchIcon(const QColor& color)
{
    return strokedIcon(color, [](QPainter& painter) {
        painter.drawEllipse(QRectF(6, 6, 15, 15));
        painter.drawLine(QPointF(19, 19), QPointF(26, 26));
    });
}

QIcon closeIcon(const QColor& color)
{
    return strokedIcon(color, [](QPainter& painter) {
        painter.drawLine(QPointF(9, 9), QPointF(23, 23));
        painter.drawLine(QPointF(23, 9), QPointF(9, 23));
    });
}

} // namespace

SearchField::SearchField(const QString& hint, QWidget* parent)
    : QLineEdit(parent)
{
    setObjectName(QStringLiteral("searchField"));
    setPlaceholderText(hint);
    setMinimumHeight(40);
    const QColor muted = ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6);
    addAction(searchIcon(muted), QLineEdit::LeadingPosition)->setObjectName(QStringLiteral("searchIcon"));
    m_clear = addAction(closeIcon(muted), QLineEdit::TrailingPosition);
    m_clear->setObjectName(QStringLiteral("clearSearchAction"));
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &SearchField::onTextChanged);
}

bool SearchField::isClearShown() const
{
    return m_clear->isVisible();
}

void SearchField::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed only while there is text to clear; on an empty field it goes on to the
    // base class.
    if (event->key() == Qt::Key_Escape && !text().isEmpty()) {
        clear();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SearchField::onTextChanged(const QString& text)
{
    const QString query = text.trimmed().toLower();
    m_clear->setVisible(!query.isEmpty());
    // Going from "Tea" to "tea " changes the text but leaves the query at "tea", so listeners are
    // not called again.
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged(m_query);
}
