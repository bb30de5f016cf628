#pragma once

#include <QCoro/QCoroTask>

#include <utility>

// Starts a task that nobody awaits. Its error, if any, is printed instead of
// vanishing, on two lines: "ZONE ERROR: <message>", then the error's type
// (C++ exceptions carry no stack trace).
void launchDetached(QCoro::Task<> task);

template <typename T>
void launchDetached(QCoro::Task<T> task)
{
    launchDetached([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)));
}
