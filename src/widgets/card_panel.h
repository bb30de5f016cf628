#pragma once

#include <QString>

class QWidget;
class RoundedPanel;

// A rounded card of the theme: card colour, radius 18, a light divider border.
RoundedPanel* cardPanel(QWidget* owner, const QString& objectName);
