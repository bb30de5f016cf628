#pragma once

#include "widgets/line_icons.h"
#include "widgets/sidebar.h"
#include "widgets/top_bar.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DesktopHeaderMenu;
class QVBoxLayout;

// The page frame of the in-app screens: the top bar, the navigation surface
// chosen by the window's width (header menu from kWideWidth, else the sidebar
// in a drawer), the demo banner above the body, the footer, and the back
// handler that asks before the last page is left. Its route switch turns a
// route key into the screen to open.
class OrdamontexLayout final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OrdamontexLayout)

public:
    struct Params {
        QWidget* body = nullptr; // taken over by the frame
        QString title;
        bool showNavigation = false;
        bool showFooter = false;
        bool showTopBar = false;
        bool showChrome = false;
        bool isOnline = true;
        TopBar::LogoutCallback onLogout;
        // Builds the top bar's extra action, at each drawing of the bar.
        std::function<QWidget*()> topBarAction;
        std::optional<QString> activeRoute;
    };

    // How the route switch opens the screen of a key.
    enum class Opening { replaceByWelcome, push, integrated };
    struct RouteEntry {
        QString routeKey;
        Opening opening;
        QString screenKey; // the key the screen is registered under
        QString frameTitle; // integrated screens only
    };

    static constexpr int kWideWidth = 1024;
    static constexpr int kDrawerWidth = 304;
    // The least room left above the "Menu" sheet.
    static constexpr int kSheetTopGap = 24;

    explicit OrdamontexLayout(Params params, QWidget* parent = nullptr);
    ~OrdamontexLayout() override;

    static const QList<RouteEntry>& routeEntries();

    // The route switch: highlights the key, steps back when something can be
    // left, then starts the opening (not awaited).
    QCoro::Task<> onSelect(QString routeKey);
    // The answer to a back request reaching this frame's page.
    QCoro::Task<bool> handleBack();

    const std::optional<QString>& selectedRoute() const { return m_selectedRoute; }
    bool isOnline() const { return m_params.isOnline; }
    // Redraws the bars with the new online flag; nothing when it is unchanged.
    void setOnline(bool isOnline);
    bool isWide() const { return m_wide; }
    bool hasDrawer() const;
    bool isDrawerOpen() const { return m_drawer != nullptr; }
    void openDrawer();
    void closeDrawer();
    // The footer's "Menu": the drawer when there is one, else the quick menu.
    void openFooterMenu();
    bool isSheetOpen() const { return m_sheet != nullptr; }
    void closeSheet();

    TopBar* topBar() const { return m_topBar; }
    DesktopHeaderMenu* headerMenu() const { return m_headerMenu; }
    Sidebar* drawerSidebar() const { return m_drawerSidebar; }
    QWidget* footer() const { return m_footer; }
    QWidget* bannerSlot() const { return m_bannerSlot; }
    QWidget* body() const { return m_params.body; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool windowIsWide() const;
    void rebuildChrome();
    QWidget* buildFooter();
    QWidget* footerButton(const QString& key, LineIcon icon, const QString& label, std::function<void()> action);
    void openSheet();
    void layoutOverlays();
    void backRequest();
    void footerHome();
    void openGuarded(const QString& screenKey);
    TopBar::LogoutCallback logoutForTopBar();

    Params m_params;
    std::optional<QString> m_selectedRoute;
    bool m_wide = false;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_bodyArea = nullptr;
    QWidget* m_bannerSlot = nullptr;
    TopBar* m_topBar = nullptr;
    DesktopHeaderMenu* m_headerMenu = nullptr;
    QWidget* m_footer = nullptr;
    QPointer<QWidget> m_drawer;
    QPointer<Sidebar> m_drawerSidebar;
    QPointer<QWidget> m_sheet;
};
