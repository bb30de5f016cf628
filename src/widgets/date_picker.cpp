#include "widgets/date_picker.h"

#include "ui/route_completion.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<std::optional<QDate>> DatePicker::pick(QWidget* parent, QDate initial, QDate first, QDate last)
{
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kObjectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Choisir une date"));
    auto* column = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    column->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);

    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, calendar](int code) {
        answer->complete(code == QDialog::Accepted ? QVariant(calendar->selectedDate()) : QVariant());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    dialog->open();
    calendar->setFocus();
    const QVariant picked = co_await answer->wait();
    if (!picked.isValid())
        co_return std::nullopt;
    co_return picked.toDate();
}
