#pragma once

#include "services/real_workspace_status.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The dashboard's working-mode panel: the demo panel, the work-mode choice
// card, the real-workspace row, or nothing, chosen from the screen's state.
// It only reports the user's choices through its actions.
class DashboardWorkspacePanel {
public:
    enum class Kind { none, demo, choice, realRow };

    struct Actions {
        std::function<void()> goReal;
        std::function<void()> resetSandbox;
        std::function<void()> exitSandbox;
        std::function<void()> chooseSandbox;
        std::function<void()> realData;
        std::function<void()> chooseSector;
        std::function<void()> guide;
        std::function<void()> account;
    };

    static constexpr const char* kDemoText = "Mode demonstration actif. Vos donnees reelles restent separees.";
    static constexpr const char* kRealFallback = "Espace reel";

    DashboardWorkspacePanel() = delete;

    // First match wins: demo on; an empty real workspace once loaded; nothing
    // while loading; otherwise the row (also before the counts are known).
    static Kind choose(bool sandboxActive, const std::optional<RealWorkspaceStatus>& real, bool loading);
    // The summary parts two blanks apart, else "Espace reel".
    static QString realSummary(const std::optional<RealWorkspaceStatus>& real);
    // The panel of that kind; nullptr for none.
    static QWidget* build(Kind kind, const std::optional<RealWorkspaceStatus>& real, const Actions& actions,
                          QWidget* parent);

    static QColor orange();
    static QColor green();
    static QColor teal();
    static QColor danger();
};
