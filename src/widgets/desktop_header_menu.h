#pragma once

#include "widgets/line_icons.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;

// One entry of the header menu: a chip or a "Plus" entry.
struct DesktopHeaderMenuItem {
    QString routeKey;
    QString label;
    LineIcon icon;
    std::optional<QString> group;
};

// The navigation bar of wide windows: "Retour", "Suivant", as many module chips
// as the strip's width allows, "Plus" with the rest and the less used modules,
// and the connection pill. It keeps no state: every choice goes to `onSelect`.
class DesktopHeaderMenu final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopHeaderMenu)

public:
    struct Params {
        QString activeRoute;
        bool isOnline = true;
        bool canGoBack = false;
        std::function<void()> onBack;
        std::function<void(const QString& routeKey)> onSelect;
    };

    explicit DesktopHeaderMenu(Params params, QWidget* parent = nullptr);

    static const QList<DesktopHeaderMenuItem>& chipEntries();
    static const QList<DesktopHeaderMenuItem>& fixedMoreEntries();
    // How many chips a strip `width` pixels wide holds.
    static int chipCountForWidth(int width);
    // The "Plus" entries when `chipCount` chips are shown.
    static QList<DesktopHeaderMenuItem> moreEntries(int chipCount);

    int chipCount() const { return m_chipCount; }
    // The menu of the last "Plus" press, while it is open.
    QMenu* openMoreMenu() const { return m_moreMenu.data(); }
    void openMore();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* navButton(LineIcon icon, const QString& tooltip, bool enabled);
    QToolButton* chip(const DesktopHeaderMenuItem& item);
    QWidget* connectionPill();
    void applyChipCount(int count);
    void styleChip(QToolButton* button, bool active);

    Params m_params;
    QWidget* m_strip = nullptr;
    QList<QToolButton*> m_chips;
    QToolButton* m_more = nullptr;
    QPointer<QMenu> m_moreMenu;
    int m_chipCount = -1;
};
