#pragma once

#include <QString>

// What the connection badges say, from what the program has heard of the
// back office (ConnectionState), the queue and the remote session. The
// screen's own view counts only while nothing has been heard yet.
class ConnectionView {
public:
    enum class Kind {
        upToDate,       // the server answered and nothing waits to be sent
        waiting,        // the server answered, items wait to be sent
        offline,        // the server cannot be reached
        sessionExpired, // the server refused the session: items wait for a new sign-in
    };

    ConnectionView() = delete;

    static Kind current(bool screenOnline);
    // The server refused the session of a signed-in (not guest) user.
    static bool sessionExpired();
    // Items waiting to be sent, as the queue counts last said.
    static qint64 pendingCount();
    // The badge's words: "A jour", "Envoi en attente", "Session expiree", "Hors ligne".
    static QString label(Kind kind);
    // "Session expirée : reconnectez-vous pour envoyer N éléments".
    static QString sessionExpiredText(qint64 pending);
};
