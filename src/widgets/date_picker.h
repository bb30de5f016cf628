#pragma once

#include <QCoro/QCoroTask>
#include <QDate>

#include <optional>

class QCalendarWidget;
class QWidget;

// The date picker of the dialogs: a calendar limited to the days from `first`
// to `last`, opened with open() (no nested event loop) on `initial`, with
// "Annuler" and "OK". Double-clicking or pressing Enter on a day picks it too.
// Answers the picked day, or nothing when the picker is dismissed.
class DatePicker {
public:
    static constexpr const char* kObjectName = "datePicker";

    DatePicker() = delete;
    static QCoro::Task<std::optional<QDate>> pick(QWidget* parent, QDate initial, QDate first, QDate last);
    // The pickers' calendar: the days from `first` to `last`, `selected` chosen, no grid.
    static QCalendarWidget* calendar(const QString& name, QDate selected, QDate first, QDate last, QWidget* parent);
};
