#pragma once

#include "core/auth/google_windows_credential.h"
#include "models/local_tiravend_account.h"
#include "models/login_response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class AppButton;
class FormTextField;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// Where a returning user enters with an e-mail and a password: a local
// account of this device first, without network, then the server. Also the
// Google sign-in, account creation, the forgotten password, support, backup
// and the one-tap demo workspaces. Progress is published as sync status words.
class LoginPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPage)

public:
    static constexpr int kWideWidth = 900;
    static constexpr int kCompactHeight = 720;
    static constexpr int kSnackMs = 4000;

    static constexpr const char* kAlreadyHere = "Vous etes deja sur lespace de connexion.";
    static constexpr const char* kRefused = "Connexion refusee. Verifiez vos identifiants.";
    static constexpr const char* kGenericError = "Erreur de connexion. Veuillez reessayer.";
    static constexpr const char* kForcedNoAnswer = "Echec de la connexion forcee";
    static constexpr const char* kForcedFailurePrefix = "Erreur de connexion forcee: ";
    static constexpr const char* kForceDeclined = "Connexion annulee (session active ailleurs)";
    static constexpr const char* kGoogleNoAnswer = "Connexion Google echouee";
    static constexpr const char* kGoogleForcedNoAnswer = "Preuve Google manquante. Recommencez la connexion.";
    static constexpr const char* kGuestTransferSkipped = "Transfert invite ignore. Synchronisation du compte en cours...";

    // The server calls of a sign-in; the defaults are the authentication services.
    struct Sources {
        std::function<QCoro::Task<LoginResponse>(QString email, QString password, bool force)> login;
        std::function<QCoro::Task<GoogleWindowsCredential>()> authorizeGoogle;
        std::function<QCoro::Task<LoginResponse>(QString state, QString ticket, bool force)> exchangeGoogle;

        static Sources defaults();
    };

    explicit LoginPage(Sources sources = Sources::defaults(), QWidget* parent = nullptr);
    ~LoginPage() override;

    // The e-mail sign-in; never throws.
    QCoro::Task<> login();
    // The desktop Google sign-in; never throws.
    QCoro::Task<> loginWithGoogle();

    // The demo tiles: a template's workspace, or the sector choice when no template has the code.
    QCoro::Task<> startDemoSector(QString code);
    QCoro::Task<> openDemoSelector();

    bool isLoading() const { return m_loading; }
    const QString& error() const { return m_error; }
    bool rememberMe() const { return m_rememberMe; }
    bool isWideLayout() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class FailureKind { refused, sessionActive, other };
    struct Failure {
        FailureKind kind = FailureKind::other;
        QString message;
    };
    static Failure classify(std::exception_ptr error);

    QCoro::Task<> attemptLogin();
    QCoro::Task<> attemptGoogle();
    // A server sign-in: `call(false)` answers (nothing when the user gave up
    // before any request), `call(true)` forces it after "Session active".
    using ServerCall = std::function<QCoro::Task<std::optional<LoginResponse>>(bool force)>;
    // The answer entered with the guest question; a session active elsewhere
    // offers to force it; an empty answer, a refusal or a failure is shown.
    QCoro::Task<> runServerSignIn(ServerCall call, QString noAnswer, QString forcedNoAnswer,
                                  std::function<QString(std::exception_ptr)> otherFailure);
    // What is left of an attempt that failed in an unexpected place.
    static void recoverFromUnexpected(QPointer<LoginPage> self, const QString& message);
    // After "Session active": asks, then runs the forced call.
    QCoro::Task<> forceSignIn(std::function<QCoro::Task<LoginResponse>()> forcedCall, QString noAnswer);
    QCoro::Task<> signInLocal(LocalTiravendAccount account);
    QCoro::Task<> finishServerLogin(LoginResponse answer, bool askGuest);
    // Asks "Session active"; nothing when the user does not force.
    QCoro::Task<bool> askForce();
    QCoro::Task<bool> askGuestTransfer();

    QCoro::Task<> openRegisterPage();
    QCoro::Task<> openForgotPassword();
    QCoro::Task<> openByKey(QString key);
    void goHome();
    void goBack();
    void snack(const QString& message);

    void setLoading(bool loading);
    void setError(const QString& error);
    void arrange();

    QWidget* buildBackRow();
    QWidget* buildIdentity();
    QWidget* buildCard();
    QWidget* buildDemoAndPreferences();
    QAbstractButton* demoTile(const QString& label, const QString& objectName);

    Sources m_sources;
    FormTextField* m_email = nullptr;
    FormTextField* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    AppButton* m_submit = nullptr;
    QLabel* m_errorText = nullptr;
    QWidget* m_errorBox = nullptr;
    QList<QWidget*> m_lockedWhileLoading;

    QWidget* m_backRow = nullptr;
    QWidget* m_identity = nullptr;
    QWidget* m_card = nullptr;
    QWidget* m_demo = nullptr;
    QVBoxLayout* m_leftColumn = nullptr;
    QVBoxLayout* m_rightColumn = nullptr;
    QScrollArea* m_rightScroll = nullptr;
    QWidget* m_leftHolder = nullptr;

    bool m_rememberMe = false;
    bool m_loading = false;
    bool m_wide = false;
    QString m_error;
};
