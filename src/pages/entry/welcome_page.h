#pragma once

#include "models/local_account_state.h"
#include "services/session_entry_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppButton;
class QBoxLayout;
class QScrollArea;

// The entry screen. The public view lets a newcomer choose how to start; the
// workspace view, shown when a session token, a local account or a guest
// session is known, resumes that workspace in one click. The screen never
// moves by itself: every other screen follows a click.
class WelcomePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WelcomePage)

public:
    enum class View { publicView, workspace };

    static constexpr int kDesktopWidth = 900;
    static constexpr int kLowHeight = 720;
    static const QString kPrimaryReason;
    static const QString kBranchCardReason;
    static const QString kFeaturedSectorCodes[3];

    explicit WelcomePage(SessionEntryService& sessions = SessionEntryService::instance(), QWidget* parent = nullptr);
    ~WelcomePage() override;

    // Trimmed text split on white space: one part gives its first two
    // characters, two or more the first character of the first two, upper-cased.
    static QString _initials(const QString& text, const QString& fallback);

    bool isOnline() const { return m_isOnline; }
    bool hasKnownAccount() const { return m_hasKnownAccount; }
    const std::optional<LocalAccountState>& accountState() const { return m_accountState; }
    bool remoteSessionExpired() const { return m_remoteSessionExpired; }
    bool isOpening() const { return m_isOpening; }
    // True once the first reading of the account has ended.
    bool isSessionStateLoaded() const { return m_sessionStateLoaded; }
    View view() const;
    bool isDesktopLayout() const { return m_desktop; }

    QString tenantOrUserLabel() const;
    QString connectedUserLabel() const;
    QString activityLabel() const;

    // Each runs from a click; public so that the flows can be driven and awaited.
    QCoro::Task<> _loadSessionState();
    QCoro::Task<> _checkNetwork();
    QCoro::Task<> _continueLocalFirst(QString reason);
    QCoro::Task<> _google();
    QCoro::Task<> _guest();
    QCoro::Task<> _sandbox();
    QCoro::Task<> _startFeaturedSandbox(QString code);
    QCoro::Task<> _openCreateLocalAccount();
    QCoro::Task<> _logoutLocally();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    QWidget* buildTopRow();
    QWidget* logo(int side);
    QWidget* statusPill();
    QWidget* actionColumn(const QList<QWidget*>& items, int maxWidth);
    QList<QWidget*> publicIdentity();
    QList<QWidget*> publicActions();
    QWidget* featuredSectors();
    QList<QWidget*> workspaceIdentity();
    QList<QWidget*> workspaceActions();
    QWidget* commerceHeader();
    QWidget* branchCard();
    void setOpening(bool opening);

    // Screens of other keys, pushed above this one; nullptr when none is registered.
    QWidget* buildScreen(const QString& key) const;
    void openLogin();
    // Puts the dashboard in this screen's place.
    void replaceByDashboard(bool online);
    QCoro::Task<> finishGoogleSignIn(struct GoogleWindowsCredential credential);

    SessionEntryService& m_sessions;
    QScrollArea* m_scroll = nullptr;
    QPointer<AppButton> m_resumeButton;
    bool m_isOnline = true;
    bool m_hasKnownAccount = false;
    std::optional<LocalAccountState> m_accountState;
    bool m_remoteSessionExpired = false;
    bool m_isOpening = false;
    bool m_sessionStateLoaded = false;
    bool m_desktop = false;
    bool m_lowHeight = false;
};
