/*
 * Keeps floating widgets above a host widget and positions them again when the host is resized or
 * an entry asks for a new layout. The order of m_entries is the order of insertion and decides how
 * bottom entries stack. Entries are held by guarded pointers, so a widget deleted elsewhere leaves
 * a null slot that the loops skip and the next insert prunes.
 */
#include "ui/app_overlay.h"

#include "ui/navigation_stack.h"

#include <QEvent>

#include <algorithm>

AppOverlay::AppOverlay(QWidget* host)
    : QObject(host)
    , m_host(host)
{
    m_host->installEventFilter(this);
}

AppOverlay* AppOverlay::of(QWidget* context)
{
    NavigationStack* stack = NavigationStack::of(context);
    return stack != nullptr ? &stack->overlay() : nullptr;
}

void AppOverlay::insert(QWidget* entry, Placement placement)
{
    Q_ASSERT(entry != nullptr);
    prune();
    entry->setParent(m_host);
    entry->installEventFilter(this);
    m_entries.push_back(Entry{entry, placement});
    relayout();
    entry->show();
    entry->raise();
}

void AppOverlay::remove(QWidget* entry)
{
    if (entry == nullptr)
        return;
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [entry](const Entry& item) { return item.widget == entry; });
    if (found == m_entries.end())
        return;
    m_entries.erase(found);
    // Without this, layout requests from a widget that only waits for deletion would still cause a
    // relayout.
    entry->removeEventFilter(this);
    entry->hide();
    // Later, because removal often starts from the entry's own timer or button.
    entry->deleteLater();
    relayout();
}

void AppOverlay::discard(QWidget* entry)
{
    if (entry == nullptr)
        return;
    // The overlay found from the entry's surroundings need not hold it, hence the contains check;
    // an entry held by none is simply deleted.
    if (AppOverlay* overlay = of(entry); overlay != nullptr && overlay->contains(entry))
        overlay->remove(entry);
    else
        entry->deleteLater();
}

bool AppOverlay::contains(const QWidget* entry) const
{
    return entry != nullptr && std::any_of(m_entries.begin(), m_entries.end(),
        [entry](const Entry& item) { return item.widget == entry; });
}

QList<QWidget*> AppOverlay::entries() const
{
    QList<QWidget*> live;
    for (const Entry& item : m_entries) {
        if (item.widget)
            live.append(item.widget);
    }
    return live;
}

void AppOverlay::raiseEntries()
{
    for (const Entry& item : m_entries) {
        if (item.widget)
            item.widget->raise();
    }
}

bool AppOverlay::eventFilter(QObject* watched, QEvent* event)
{
    const bool hostResized = watched == m_host && event->type() == QEvent::Resize;
    // Qt sends LayoutRequest when an entry's contents change their size needs, for example after a
    // longer text.
    const bool entryChanged = watched != m_host && event->type() == QEvent::LayoutRequest;
    if (hostResized || entryChanged)
        relayout();
    return QObject::eventFilter(watched, event);
}

void AppOverlay::prune()
{
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry& item) { return !item.widget; }),
        m_entries.end());
}

void AppOverlay::relayout()
{
    const QRect area = m_host->rect();
    int bottom = area.bottom() - kBottomMargin;
    for (const Entry& item : m_entries) {
        QWidget* widget = item.widget;
        if (widget == nullptr)
            continue;
        if (item.placement == Placement::fill) {
            widget->setGeometry(area);
            continue;
        }
        // The outer max keeps the width from going negative on a host narrower than both margins.
        const int width = std::max(0, std::min(area.width() - 2 * kSideMargin, widget->maximumWidth()));
        const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        // QRect::bottom() is the last row inside, hence the + 1. In a host 600 high, bottom starts
        // at 599 - 16 = 583; an entry 50 high covers rows 534 to 583, and the next one ends at
        // 525, leaving 8 rows free.
        widget->setGeometry(area.left() + (area.width() - width) / 2, bottom - height + 1, width, height);
        bottom -= height + kSpacing;
    }
}
