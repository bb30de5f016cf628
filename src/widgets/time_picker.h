#pragma once

#include <QCoro/QCoroTask>
#include <QTime>

#include <optional>

class QWidget;

// The time picker shown after the date picker: hour and minute, opened with
// open() (no nested event loop) on `initial`, with "Annuler" and "OK"; Enter
// picks the time shown. Answers the picked time (seconds 0), or nothing when
// the picker is dismissed.
class TimePicker {
public:
    static constexpr const char* kObjectName = "timePicker";

    TimePicker() = delete;
    static QCoro::Task<std::optional<QTime>> pick(QWidget* parent, QTime initial);
};
