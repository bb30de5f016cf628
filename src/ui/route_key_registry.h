#pragma once

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

// The screens that the page frame's route switch opens, by route key ("pos",
// "settings"...). A screen registers here once it exists; a key without a
// screen opens nothing.
class RouteKeyRegistry {
public:
    // What a screen may take from the frame that opens it.
    struct ScreenArgs {
        bool isOnline = true;
        // Prefills the screen's e-mail field when it has one.
        QString email;
    };
    using ScreenBuilder = std::function<QWidget*(const ScreenArgs& args)>;

    static RouteKeyRegistry& instance();

    // A later registration under the same key replaces the earlier one; an
    // empty builder removes the key.
    void registerScreen(const QString& routeKey, ScreenBuilder builder);
    bool contains(const QString& routeKey) const;
    // A new screen, or nullptr when nothing is registered under the key.
    QWidget* build(const QString& routeKey, const ScreenArgs& args) const;

private:
    QHash<QString, ScreenBuilder> m_builders;
};

// Keys of screens opened outside the route switch's table.
namespace ShellScreenKeys {
inline const QString login = QStringLiteral("login");
inline const QString notifications = QStringLiteral("notifications");
inline const QString profile = QStringLiteral("profile");
inline const QString syncStatus = QStringLiteral("sync-status");
inline const QString accountForm = QStringLiteral("account-form");
inline const QString demoSectorSelection = QStringLiteral("demo-sector-selection");
inline const QString forgotPassword = QStringLiteral("forgot-password");
// The product form in create mode.
inline const QString productCreate = QStringLiteral("produit-create");
} // namespace ShellScreenKeys
