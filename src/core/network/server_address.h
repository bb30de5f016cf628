#pragma once

#include <QString>

// The addresses the program talks to. Production values are constants of the
// program: no user or build setting changes them. Tests alone point them at a
// loopback server, through the two seams below.
class ServerAddress {
public:
    static const QString kOrigin;          // the back office, HTTPS
    static const QString kApiPath;         // "/api/v1"
    static const QString kOutsideCheckUrl; // answers 204 to a GET while the Internet is reachable

    // Origin followed by "/api/v1"; request paths are appended as plain text.
    static QString apiBase();
    static QString outsideCheckUrl();

    // Loopback only (127.0.0.1, ::1, localhost), http or https, no path;
    // anything else throws std::invalid_argument. An empty text restores the constant.
    static void setOriginForTesting(const QString& origin);
    // Loopback only, any path; an empty text restores the constant.
    static void setOutsideCheckUrlForTesting(const QString& url);
};
