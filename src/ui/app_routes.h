#pragma once

#include <QString>

// Named routes of the root navigation stack. Screens register a builder under
// these names (RouteTable); the home screen is not a named route.
namespace AppRoutes {
inline const QString welcome = QStringLiteral("/welcome");
inline const QString forgotPassword = QStringLiteral("/forgot-password");
inline const QString assistant = QStringLiteral("/assistant-ia-tiravend");
inline const QString guideTiravend = QStringLiteral("/guide-tiravend");
inline const QString tiravendGuide = QStringLiteral("/tiravend-guide");
inline const QString guideInstallation = QStringLiteral("/guide-installation");
inline const QString guideEtInstallation = QStringLiteral("/guide-et-installation");
inline const QString installationGuide = QStringLiteral("/installation-guide");
} // namespace AppRoutes
