/*
 * Shows two independent calendars over the same range and turns their selections into one ordered
 * period. The two days travel through the dialog's QVariant as a list, which pick() unpacks into a
 * pair, or answers nullopt when the QVariant is invalid.
 */
#include "widgets/date_range_picker.h"

#include "widgets/date_picker.h"
#include "widgets/picker_dialog.h"

#include <QCalendarWidget>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

QCoro::Task<std::optional<std::pair<QDate, QDate>>> DateRangePicker::pick(QWidget* parent, QDate initialStart,
                                                                            QDate initialEnd, QDate first, QDate last)
{
    auto* dialog = new PickerDialog(parent, QString::fromLatin1(kObjectName), QStringLiteral("Choisir une periode"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Du"), dialog), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Au"), dialog), 0, 1);
    auto* from = DatePicker::calendar(QStringLiteral("rangeStartCalendar"), initialStart, first, last, dialog);
    auto* to = DatePicker::calendar(QStringLiteral("rangeEndCalendar"), initialEnd, first, last, dialog);
    grid->addWidget(from, 1, 0);
    grid->addWidget(to, 1, 1);
    dialog->content()->addLayout(grid);
    const QVariant picked = co_await dialog->ask(
        [from, to] {
            const QDate a = from->selectedDate();
            const QDate b = to->selectedDate();
            // The calendars do not constrain each other, so the days are sorted here: 20 March and
            // 5 March give 5 to 20 March, and the same day twice gives a one-day period.
            return QVariant::fromValue(QList<QDate>{std::min(a, b), std::max(a, b)});
        },
        nullptr);
    if (!picked.isValid())
        co_return std::nullopt;
    const auto days = picked.value<QList<QDate>>();
    co_return std::make_pair(days.at(0), days.at(1));
}
