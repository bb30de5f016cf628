#pragma once

#include <QString>

#include <stdexcept>

// The desktop browser step of a Google sign-in ended without a ticket. `error`
// is a code ("timeout", "state_mismatch", ... or the back office's own) and
// `message` the French sentence for the user.
class GoogleWindowsAuthException : public std::runtime_error {
public:
    static constexpr auto kBrowserOpenFailed = "browser_open_failed";
    static constexpr auto kTimeout = "timeout";
    static constexpr auto kStateMismatch = "state_mismatch";
    static constexpr auto kTicketMissing = "ticket_missing";

    GoogleWindowsAuthException(const QString& error, const QString& message);
    // One of the four codes above, with its sentence.
    static GoogleWindowsAuthException of(const char* error);
    // A return reporting `error`; a blank message gets the refusal sentence.
    static GoogleWindowsAuthException fromReturn(const QString& error, const QString& message);

    const QString& error() const { return m_error; }
    const QString& message() const { return m_message; }

private:
    QString m_error;
    QString m_message;
};
