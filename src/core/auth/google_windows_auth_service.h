#pragma once

#include "core/auth/google_windows_credential.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>

// The desktop Google sign-in's browser step: opens the back office's Google
// page in the external browser with a random state and a return address on
// a loopback listener of its own, and hands back the one-use ticket of the
// first return that carries the attempt's state (others get a 400 and the
// attempt waits on). Nothing survives an attempt; two attempts use two listeners.
class GoogleWindowsAuthService final {
public:
    static constexpr std::chrono::seconds kReturnTimeout{180};
    static constexpr int kStateBytes = 48;
    static constexpr auto kReturnPath = "/google/callback";

    static GoogleWindowsAuthService& instance();

    // Waits kReturnTimeout at most ("timeout"); fails with a
    // GoogleWindowsAuthException, or a PlatformFailure when the listener cannot
    // start. The listener is closed on every path before this returns.
    QCoro::Task<GoogleWindowsCredential> authorize();

    // 48 random bytes in base64url without padding: 64 characters.
    static QString _randomToken();
    static QString _browserResultHtml(bool success, const QString& message);
    static QString _escapeHtml(const QString& text);
    // The back office's web address (the API base without its path).
    static QString webOrigin();
};
