#include "widgets/confirm_dialog.h"

#include "core/navigation/route_completion.h"
#include "core/navigation/navigation_stack.h"
#include "core/navigation/trc_navigation_guard.h"
#include "core/rebuild/trc_navigator_observer.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

QCoro::Task<bool> ConfirmDialog::ask(QWidget* parent, QString title, QString text, QString cancelLabel,
                                     QString confirmLabel)
{
    auto* box = new QMessageBox(parent != nullptr ? parent->window() : nullptr);
    box->setObjectName(QString::fromLatin1(kObjectName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(title);
    box->setText(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
    box->setInformativeText(text);
    box->addButton(cancelLabel, QMessageBox::RejectRole);
    QPushButton* confirm = box->addButton(confirmLabel, QMessageBox::AcceptRole);
    box->setDefaultButton(confirm);

    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [answer, confirm](QAbstractButton* button) { answer->complete(button == confirm); });
    // Closed without a choice, or taken down with its window: no.
    QObject::connect(box, &QObject::destroyed, [answer] { answer->complete(false); });

    // For the stock rebuild's idle rule the dialog is a route pushed, then popped.
    QPointer<NavigationStack> stack = NavigationStack::of(parent);
    TrcNavigationGuard::instance().markNavigationIntent();
    TrcNavigatorObserver::didPush(QStringLiteral("ConfirmDialog"));
    box->open();
    const bool confirmed = (co_await answer->wait()).toBool();
    TrcNavigationGuard::instance().markNavigationIntent();
    TrcNavigatorObserver::didPop(stack ? stack->topRouteLabel() : std::nullopt);
    co_return confirmed;
}
