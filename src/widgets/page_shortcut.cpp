/*
 * Binds keys to an action for the page's lifetime: deleting the page deletes the shortcut and its
 * connection.
 */
#include "widgets/page_shortcut.h"

#include <QShortcut>

#include <utility>

QShortcut* addPageShortcut(QWidget* page, const QKeySequence& keys, std::function<void()> action)
{
    auto* shortcut = new QShortcut(keys, page);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, page, std::move(action));
    return shortcut;
}
