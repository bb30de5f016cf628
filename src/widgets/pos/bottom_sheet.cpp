/*
 * Presents a content widget as a window-modal sheet at the bottom of its parent's window and
 * returns a value when it closes. show creates, places and opens the sheet, then waits; finish,
 * called from the content's side, stores m_result and accepts, which wakes the waiting coroutine.
 * While the sheet is visible, layout requests from the content make it place itself again.
 */
#include "widgets/pos/bottom_sheet.h"

#include "core/rebuild/trc_navigator_observer.h"
#include "ui/navigation_stack.h"
#include "ui/route_completion.h"
#include "ui/theme_colors.h"
#include "ui/trc_navigation_guard.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

BottomSheet::BottomSheet(QWidget* content, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_content(content)
{
    setObjectName(QString::fromLatin1(kObjectName));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ThemeColors::card(parent != nullptr ? parent : this));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    auto* handle = new QFrame(this);
    handle->setObjectName(QStringLiteral("dragHandle"));
    handle->setFixedSize(40, 4);
    handle->setStyleSheet(QStringLiteral("background: palette(mid); border-radius: 2px;"));
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addWidget(content, 1);
    // Watching the content lets the sheet follow a change of its size, since place() fixes the
    // sheet's own size.
    content->installEventFilter(this);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest && isVisible())
        place();
    return QDialog::eventFilter(watched, event);
}

// Width is capped at 720 and height at the share of the window. In a 1000 x 800 window at the
// origin, content wanting 900 gets 720 x 736 at x = 140, y = 64. Without a usable window the
// screen's area serves instead.
void BottomSheet::place()
{
    const QWidget* anchor = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QRect area = anchor != nullptr ? anchor->geometry() : QRect();
    if (area.isEmpty() && screen() != nullptr)
        area = screen()->availableGeometry();
    const int width = area.width() > 0 ? std::min(area.width(), 720) : 480;
    const int limit = static_cast<int>(area.height() * kMaxHeightShare);
    // heightForWidth is negative when the layout's height does not depend on its width; the size
    // hint is used then.
    const int wanted = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    const int height = limit > 0 ? std::min(wanted, limit) : wanted;
    setFixedSize(width, height);
    move(area.left() + (area.width() - width) / 2, area.bottom() + 1 - height);
}

QCoro::Task<QVariant> BottomSheet::show(QWidget* parent, QWidget* content, QString routeLabel)
{
    auto* sheet = new BottomSheet(content, parent != nullptr ? parent->window() : nullptr);
    auto answer = std::make_shared<RouteCompletion>();
    // m_result stays invalid unless finish set it, so a dismissal gives no value.
    QObject::connect(sheet, &QDialog::finished, sheet, [answer, sheet] { answer->complete(sheet->m_result); });
    // Taken down with its window: no value.
    QObject::connect(sheet, &QObject::destroyed, [answer] { answer->complete(QVariant()); });

    // For the stock rebuild's idle rule the sheet is a route pushed, then popped.
    QPointer<NavigationStack> stack = NavigationStack::of(parent);
    TrcNavigationGuard::instance().markNavigationIntent();
    TrcNavigatorObserver::didPush(routeLabel);
    sheet->place();
    sheet->open();
    const QVariant result = co_await answer->wait();
    TrcNavigationGuard::instance().markNavigationIntent();
    // The stack may have been destroyed during the wait, hence the QPointer test before asking for
    // its top label.
    TrcNavigatorObserver::didPop(stack ? stack->topRouteLabel() : std::nullopt);
    co_return result;
}

// window() climbs from the content to the sheet. The value must be stored before accept(), because
// finished reads it.
void BottomSheet::finish(QWidget* content, QVariant value)
{
    auto* sheet = content != nullptr ? qobject_cast<BottomSheet*>(content->window()) : nullptr;
    if (sheet == nullptr)
        return;
    sheet->m_result = std::move(value);
    sheet->accept();
}
