#pragma once

#include <QCoro/QCoroTask>

// Resumes on a later turn of the calling thread's event loop, so a long pass
// over many rows lets the interface paint and answer between its slices.
QCoro::Task<> nextEventLoopTurn();
