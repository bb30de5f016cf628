#pragma once

#include "widgets/line_icons.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <initializer_list>

class ActionCard;
class AppButton;
class QLabel;
class QPushButton;
class QWidget;

// The welcome screen's building blocks, shared by its two views.
namespace WelcomeParts {

inline const QColor kOnlineGreen(0x10, 0xB9, 0x81);
inline const QColor kOfflineAmber(0xF5, 0x9E, 0x0B);
inline const QColor kTeal(0x0D, 0x94, 0x88);
inline const QColor kBlue(0x25, 0x63, 0xEB);
inline const QColor kGoogleRed(0xDB, 0x44, 0x37);

// The first text that is non-empty once trimmed, trimmed; empty when none.
QString firstPresent(std::initializer_list<QString> texts);
QLabel* textLabel(const QString& text, const QString& name, int pixelSize, QFont::Weight weight,
                  Qt::Alignment alignment = Qt::AlignLeft);
// A flat link-like button; Enter and Space press it.
QPushButton* textLink(const QString& text, LineIcon icon, const QString& name, const QColor& color);
// A main action button; Enter and Space press it.
AppButton* mainButton(const QString& text, const QString& name);
ActionCard* secondaryCard(const QString& name, LineIcon icon, const QColor& color, const QString& title,
                          const QString& subtitle);
// A rounded tinted chip; its label is named `name` + "Text" and elided past `maxWidth` when given.
QWidget* pill(const QString& name, const QIcon& icon, const QString& text, const QColor& color, int maxWidth = -1);

} // namespace WelcomeParts
