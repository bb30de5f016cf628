#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace benchdata {

// The longest the user-interface thread went without turning its event loop
// while a task ran: a zero timer notes the gap between its turns.
struct StallProbe {
    QTimer ticker;
    QElapsedTimer sinceLast;
    qint64 longestMs = 0;

    StallProbe()
    {
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [this] { longestMs = std::max(longestMs, sinceLast.restart()); });
    }
    void start()
    {
        longestMs = 0;
        sinceLast.start();
        ticker.start();
    }
    qint64 stop()
    {
        ticker.stop();
        return std::max(longestMs, sinceLast.elapsed());
    }
};

} // namespace benchdata
