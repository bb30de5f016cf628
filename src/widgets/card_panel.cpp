#include "widgets/card_panel.h"

#include "widgets/rounded_panel.h"
#include "widgets/theme_colors.h"

RoundedPanel* cardPanel(QWidget* owner, const QString& objectName)
{
    auto* panel = new RoundedPanel;
    panel->setObjectName(objectName);
    panel->setRadius(18);
    panel->setColors(ThemeColors::card(owner), ThemeColors::withOpacity(ThemeColors::divider(owner), 0.5));
    return panel;
}
