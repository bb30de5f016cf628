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
    const std::optional<bool> choice = co_await askChoice(parent, title, text, cancelLabel, confirmLabel);
    co_return choice.value_or(false);
}

QCoro::Task<std::optional<bool>> ConfirmDialog::askChoice(QWidget* parent, QString title, QString text,
                                                          QString cancelLabel, QString confirmLabel)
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
    // Closed without a choice, or taken down with its window: no choice.
    QObject::connect(box, &QObject::destroyed, [answer] { answer->complete(QVariant()); });

    // For the stock rebuild's idle rule the dialog is a route pushed, then popped.
    QPointer<NavigationStack> stack = NavigationStack::of(parent);
    TrcNavigationGuard::instance().markNavigationIntent();
    TrcNavigatorObserver::didPush(QStringLiteral("ConfirmDialog"));
    box->open();
    const QVariant answered = co_await answer->wait();
    TrcNavigationGuard::instance().markNavigationIntent();
    TrcNavigatorObserver::didPop(stack ? stack->topRouteLabel() : std::nullopt);
    if (!answered.isValid())
        co_return std::nullopt;
    co_return std::optional<bool>(answered.toBool());
}
