#include "widgets/date_range_picker.h"

#include "ui/route_completion.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QCalendarWidget* calendar(const QString& name, QDate selected, QDate first, QDate last, QWidget* parent)
{
    auto* widget = new QCalendarWidget(parent);
    widget->setObjectName(name);
    widget->setDateRange(first, last);
    widget->setSelectedDate(selected);
    widget->setGridVisible(false);
    return widget;
}

} // namespace

QCoro::Task<std::optional<std::pair<QDate, QDate>>> DateRangePicker::pick(QWidget* parent, QDate initialStart,
                                                                            QDate initialEnd, QDate first, QDate last)
{
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kObjectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Choisir une periode"));
    auto* column = new QVBoxLayout(dialog);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Du"), dialog), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Au"), dialog), 0, 1);
    auto* from = calendar(QStringLiteral("rangeStartCalendar"), initialStart, first, last, dialog);
    auto* to = calendar(QStringLiteral("rangeEndCalendar"), initialEnd, first, last, dialog);
    grid->addWidget(from, 1, 0);
    grid->addWidget(to, 1, 1);
    column->addLayout(grid);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    auto answer = std::make_shared<RouteCompletion>();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, from, to](int code) {
        if (code != QDialog::Accepted) {
            answer->complete(QVariant());
            return;
        }
        const QDate a = from->selectedDate();
        const QDate b = to->selectedDate();
        answer->complete(QVariant::fromValue(QList<QDate>{std::min(a, b), std::max(a, b)}));
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->complete(QVariant()); });
    dialog->open();
    const QVariant picked = co_await answer->wait();
    if (!picked.isValid())
        co_return std::nullopt;
    const auto days = picked.value<QList<QDate>>();
    co_return std::make_pair(days.at(0), days.at(1));
}
