/*
 * Awaits a zero-delay timer, which fires once control is back in the event loop.
 */
#include "core/utils/event_loop_turn.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

QCoro::Task<> nextEventLoopTurn()
{
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await qCoro(&turn, &QTimer::timeout);
}
