#pragma once

#include "services/sandbox_activity_template.h"
#include "widgets/line_icons.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// The sector choice of the real workspace: a sheet listing the built-in
// activity templates in their order. The choice only adapts guides and
// onboarding: it is stored as two preferences and loads no demo data.
class DashboardSectorSheet {
public:
    static constexpr const char* kCodeKey = "tiravend_real_activity_code";
    static constexpr const char* kLabelKey = "tiravend_real_activity_label";
    static constexpr const char* kHeading = "Quel est votre secteur d'activite ?";
    static constexpr const char* kSubtitle = "Adapter les guides et l'onboarding, sans charger de donnees d'exemple.";

    DashboardSectorSheet() = delete;

    // The chosen template; none when the sheet was dismissed.
    static QCoro::Task<std::optional<SandboxActivityTemplate>> choose(QWidget* parent);
    // Writes the code, then the label; false as soon as a write fails.
    static bool remember(const SandboxActivityTemplate& activity);
    static QString confirmation(const QString& label);
    static LineIcon sectorIcon(const QString& code);
};
