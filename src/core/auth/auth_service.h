#pragma once

#include "models/login_response.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// Client of the back office's authentication endpoints. It holds no state:
// callers make one per use. Sign-in stores nothing; the caller saves the
// session it builds from the answer. Every failure of the sign-in and
// password operations reaching a caller is a SessionActiveException,
// LoginFailureException or AuthNetworkException whose message is shown as is.
class AuthService {
public:
    static constexpr std::chrono::seconds kPublicTimeout{20};
    static constexpr std::chrono::seconds kGoogleWindowsTimeout{25};
    static constexpr std::chrono::seconds kAccountLinkTimeout{25};
    static constexpr std::chrono::seconds kDeletionTimeout{20};

    // Within kPublicTimeout; a failure while building the device payload reaches the caller unchanged.
    QCoro::Task<LoginResponse> login(QString email, QString password, bool force = false);
    // The stored token is still accepted ("/auth/me", then "/me"). Never fails: false on any error.
    QCoro::Task<bool> validateSession();
    // Tells the server (server sessions only), forgets the session, switches to
    // the file without a user and asks for "/welcome" alone. Never fails.
    QCoro::Task<> logout();
    // The text to show. Within kPublicTimeout.
    QCoro::Task<QString> sendPasswordResetLink(QString email);
    QCoro::Task<QString> resetPassword(QString email, QString password, QString passwordConfirmation, QString token);

    // Exchanges the desktop browser step's ticket, within kGoogleWindowsTimeout.
    QCoro::Task<LoginResponse> loginWithGoogleWindows(QString state, QString ticket, bool force = false);
    // Exchanges a Google ID token, within kPublicTimeout.
    QCoro::Task<LoginResponse> loginWithGoogle(QString idToken, bool force = false);

    // Local account to server account. Each returns the text to show or fails
    // with LoginFailureException / AuthNetworkException; a missing e-mail is
    // refused (422) before anything is sent.
    QCoro::Task<QString> requestEmailVerification(std::optional<QString> email = std::nullopt);
    // Marks the local account linked; the caller saves the session from the answer.
    QCoro::Task<LoginResponse> completeLocalAccountActivation(QString email);
    // The server's status map, or the local form (email, email_verified,
    // email_verified_at, tenants_count, sync_available, sync_message) for a
    // local or unverified account, without network, or on 401/419. Only a
    // LoginFailureException reaches the caller.
    QCoro::Task<Json> fetchAccountStatus();
    // Asks for deletion; nothing is deleted on the device.
    QCoro::Task<QString> requestAccountDeletion(QString reason);
};
