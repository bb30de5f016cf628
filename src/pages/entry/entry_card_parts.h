#pragma once

#include "widgets/line_icons.h"

#include <QFont>
#include <QString>

#include <exception>
#include <functional>

class AppButton;
class QColor;
class QLabel;
class QVBoxLayout;
class QWidget;

// The pieces the entry cards share (the password screens, the sector choice):
// wrapped plain text, the card's heading, the form's buttons and the sentence
// a failed request shows.

// Plain text that wraps, at `pixelSize` and `weight`.
QLabel* entryCardText(const QString& text, const QString& objectName, int pixelSize, QFont::Weight weight);
// The icon tile, the title and the line under it.
void addEntryCardHeading(QVBoxLayout* column, LineIcon icon, const QColor& primary, const QString& title,
                         const QString& titleName, const QString& text, const QString& textName);
// The form's main button (46 px high, Enter clicks it, it runs `action`) and
// under it "Retour a la connexion", which shows the login screen alone.
void addEntryCardButtons(QVBoxLayout* column, AppButton* submit, const QString& objectName, QWidget* page,
                         std::function<void()> action);
// The server's refusal or the network's message for `failure`, else `fallback`.
QString entryFailureText(std::exception_ptr failure, const QString& fallback);
