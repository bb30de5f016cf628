#pragma once

#include "models/local_account_state.h"
#include "widgets/line_icons.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

// "v<version>" with "+<build>" when a build number is known; "version inconnue"
// without a version.
QString formatSidebarVersionLabel(const QString& version, const QString& buildNumber);

// The navigation panel of narrow windows (inside the frame's drawer): product
// header, business card, active module card, every module by group, then the
// user's block with the shortcuts and the exit button. Every entry goes to
// `onSelect` with a route key. A new sidebar is made at each drawer opening,
// so the account and the version are read again each time.
class Sidebar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Sidebar)

public:
    struct Item {
        QString routeKey;
        QString label;
        LineIcon icon;
    };
    struct Group {
        QString heading;
        QList<Item> items;
        bool dividerBefore = false;
    };
    struct Params {
        std::optional<QString> activeRoute;
        std::function<void(const QString& routeKey)> onSelect;
        bool isOnline = true;
    };

    static constexpr const char* kUnknownVersion = "version inconnue";

    explicit Sidebar(Params params, QWidget* parent = nullptr);
    ~Sidebar() override;

    static const QList<Group>& groups();
    static QString moduleTitle(const std::optional<QString>& route);
    static LineIcon moduleIcon(const std::optional<QString>& route);
    static QString initials(const QString& label, const QString& fallback);

    // The confirmed exit: in guest mode, an invitation to the login screen;
    // otherwise a confirmation, the logout and the welcome screen alone. Also
    // used by the top bar of frames whose screen gives no logout of its own.
    // `loggingOut` hears true once a logout is confirmed and false when it ends.
    static QCoro::Task<> confirmLogout(QWidget* context, std::function<void(bool)> loggingOut = {});

    QString businessLabel() const;
    QString userLabel() const;
    QString userRoleLabel() const;
    QString statusText() const;
    const QString& versionLabel() const { return m_versionLabel; }
    bool isLoggingOut() const { return m_loggingOut; }
    // The exit button's action: confirmLogout, ignored while one runs.
    QCoro::Task<> exitPressed();

signals:
    // The account read of the opening has ended (whatever its outcome).
    void localContextLoaded();

private:
    QWidget* appHeader();
    QWidget* commerceCard();
    QWidget* moduleCard();
    QWidget* moduleList();
    QWidget* itemRow(const Item& item);
    QWidget* profileBlock();
    QWidget* shortcuts();
    QToolButton* shortcutButton(const QString& tooltip, const QIcon& icon, const QString& face);
    QWidget* avatar(const QString& text, const QColor& color, int size);
    QCoro::Task<> loadLocalContext();
    void loadVersion();
    void refreshLabels();
    static QCoro::Task<> logoutAndWelcome();

    Params m_params;
    QString m_versionLabel = QString::fromLatin1(kUnknownVersion);
    bool m_loggingOut = false;
    std::optional<LocalAccountState> m_localAccount;
    QLabel* m_version = nullptr;
    QLabel* m_business = nullptr;
    QLabel* m_businessInitials = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_user = nullptr;
    QLabel* m_userInitials = nullptr;
    QLabel* m_role = nullptr;
};
