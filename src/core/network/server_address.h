#pragma once

#include <QString>

class QCommandLineParser;

// The addresses the program talks to. The back office's origin is a constant
// that a person may replace when starting the program: `--server-url URL`, or
// without it the environment variable TIRAVEND_SERVER_URL. Every server
// address (requests, sign-in pages, the realtime channel) is built from
// `origin()` alone. The outside connectivity check's address is replaced the
// same way (`--check-url`, TIRAVEND_CHECK_URL), for a shop whose network
// cannot reach the public one.
class ServerAddress {
public:
    static const QString kOrigin;          // the back office, HTTPS
    static const QString kApiPath;         // "/api/v1"
    static const QString kOutsideCheckUrl; // answers 204 to a GET while the Internet is reachable
    static const QString kOptionName;      // "server-url"
    static const char* const kEnvironmentVariable; // "TIRAVEND_SERVER_URL"
    static const QString kCheckOptionName; // "check-url"
    static const char* const kCheckEnvironmentVariable; // "TIRAVEND_CHECK_URL"

    // A proposed origin: `origin` normalised ("scheme://host[:port]") when
    // accepted, otherwise `refusal` says why.
    struct Parsed {
        QString origin;
        QString refusal;
        bool accepted() const { return refusal.isEmpty(); }
    };
    // https with any host; http only to this machine (127.0.0.0/8, ::1,
    // localhost); no user part, path, query or fragment.
    static Parsed parseOrigin(const QString& text);
    // A proposed outside check address: the same scheme and host rule as the
    // origin, a path and query allowed (the answer's `origin` is the address).
    static Parsed parseCheckUrl(const QString& text);

    static void addCommandLineOption(QCommandLineParser& parser);
    // Applies the option when given, else the environment variable when set,
    // for the server and (`--check-url`, TIRAVEND_CHECK_URL) the outside check.
    // A refused value prints one console line naming it and the reason, logs
    // "SERVER_URL_REFUSED" and keeps the address in use. True when a server
    // value was applied.
    static bool applySetting(const QCommandLineParser& parser);

    static QString origin();
    // Origin followed by "/api/v1"; request paths are appended as plain text.
    static QString apiBase();
    static QString outsideCheckUrl();

    // Loopback only (127.0.0.1, ::1, localhost), http or https, no path;
    // anything else throws std::invalid_argument. An empty text restores the constant.
    static void setOriginForTesting(const QString& origin);
    // Loopback only, any path; an empty text restores the constant.
    static void setOutsideCheckUrlForTesting(const QString& url);
};
