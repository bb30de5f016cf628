#pragma once

#include "models/local_account_state.h"
#include "models/login_response.h"
#include "services/sandbox_status.h"
#include "services/session_entry_service.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class BusyLayer;
class CompactTiravendHeader;
class QLineEdit;
class QStackedLayout;
class ResponsiveGrid;

// The local account held on this device and its link to the server: edit the
// account, ask for the verification e-mail, link it once verified, fetch the
// account's real data, leave the demo, delete the account. Linking is what
// lets the sync engine run; the sync itself runs elsewhere.
class AccountStatusPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountStatusPage)

public:
    static constexpr int kTwoColumnWidth = 900;
    static const QString kVerificationNeedsEmail;
    static const QString kNotLinkedRecovery;
    static const QString kLocalSessionError;

    explicit AccountStatusPage(SessionEntryService& sessions = SessionEntryService::instance(), QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool isBusy() const { return m_busy; }
    bool twoColumns() const;
    bool isLinked() const;
    bool isVerified() const { return m_account.has_value() && m_account->isVerified; }
    bool isDemo() const { return m_demo.has_value() && m_demo->active; }

    QCoro::Task<> _load();
    // The two "Sync" buttons, and "Activer sync" while not linked.
    QCoro::Task<> _refresh();
    // The text to show; failures reach the caller.
    QCoro::Task<QString> _ensureCoreLinkOrStatus();
    QCoro::Task<> _persistCoreSession(LoginResponse answer);
    QCoro::Task<> _saveLocalAccount();
    QCoro::Task<> _requestVerification();
    QCoro::Task<> _activateSync();
    QCoro::Task<> _recoverRealData();
    void _openGoReal();
    QCoro::Task<> _deleteLocalAccount();
    QCoro::Task<> _requestCoreAccountDeletion();
    // The sentence reported for a failure, from the failure's text form.
    static QString _humanAccountError(const QString& errorText);

signals:
    // The sentence handed to the error card (which shows its translation).
    void failureReported(const QString& text);

private:
    QWidget* buildLoadingView();
    QWidget* buildAccountBody();
    void render();
    // What an action has to say once done: a success, or a refusal shown as an error.
    struct ActionOutcome {
        QString message;
        bool ok = true;
    };
    // Busy, the work, a reload when asked, then the outcome; busy is cleared on every path.
    QCoro::Task<> runAction(std::function<QCoro::Task<ActionOutcome>()> work, bool reload);
    void setBusy(bool busy);
    void reportFailure(std::exception_ptr failure);
    QCoro::Task<QString> requestVerificationFor(QString email);

    SessionEntryService& m_sessions;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_businessName = nullptr;
    QLineEdit* m_phone = nullptr;
    QWidget* m_accountBody = nullptr;
    std::optional<LocalAccountState> m_account;
    std::optional<SandboxStatus> m_demo;
    bool m_loading = true;
    bool m_busy = false;
    QStackedLayout* m_views = nullptr;
    ResponsiveGrid* m_cards = nullptr;
    // One per card, in the grid for good; the cards inside are rebuilt.
    QList<QWidget*> m_cardSlots;
    BusyLayer* m_busyLayer = nullptr;
};
