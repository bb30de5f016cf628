#pragma once

#include <QCoro/QCoroTask>
#include <QDate>

#include <optional>
#include <utility>

class QWidget;

// A period picker: two calendars ("Du" and "Au") limited to the days from
// `first` to `last`, opened with open() (no nested event loop), with "Annuler"
// and "OK". Answers the first and last day (in order, whichever calendar holds
// the earlier one), or nothing when the picker is dismissed.
class DateRangePicker {
public:
    static constexpr const char* kObjectName = "dateRangePicker";

    DateRangePicker() = delete;
    static QCoro::Task<std::optional<std::pair<QDate, QDate>>> pick(QWidget* parent, QDate initialStart,
                                                                      QDate initialEnd, QDate first, QDate last);
};
