#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

// Lets go of a large value on another thread: tens of thousands of rows take
// a few hundred milliseconds to free, which on the interface thread is a
// frozen window and a read left waiting.
template <typename T>
void releaseAside(T held)
{
    const QFuture<void> releasing = QtConcurrent::run([held = std::move(held)]() mutable { held = T(); });
    Q_UNUSED(releasing)
}
