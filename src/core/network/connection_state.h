#pragma once

#include <QObject>

// What the program has learnt of its link to the back office from real
// traffic: reachable once anything answered (even an error status), not
// reachable after a network failure (refused connection, time-out, open
// circuit breaker) or a failed ping. A 404 of one route says the server is
// there. Never persisted: every start begins unknown.
class ConnectionState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionState)

public:
    enum class Reach { unknown, reachable, unreachable };

    ConnectionState() = default;
    static ConnectionState& instance();

    Reach reach() const { return m_reach; }
    // False once the server is known not to answer: a server-first write then
    // goes straight to the device instead of waiting for a time-out.
    bool serverMayAnswer() const { return m_reach != Reach::unreachable; }

    // An HTTP answer of any status came back.
    void recordAnswer();
    // The request never got an answer.
    void recordNetworkFailure();
    // The server refused the session (the remote-session flags say so now).
    void recordSessionRefused();

signals:
    // When the reach differs from the last one, and after each refused session.
    void changed();

private:
    void set(Reach reach);
    void announce();

    Reach m_reach = Reach::unknown;
};
