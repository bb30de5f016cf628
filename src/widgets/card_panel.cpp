/*
 * Builds a rounded panel coloured from the owner's theme; it has no parent, so the caller must
 * place it.
 */
#include "widgets/card_panel.h"

#include "ui/theme_colors.h"
#include "widgets/rounded_panel.h"

RoundedPanel* cardPanel(QWidget* owner, const QString& objectName)
{
    auto* panel = new RoundedPanel;
    panel->setObjectName(objectName);
    panel->setRadius(18);
    panel->setColors(ThemeColors::card(owner), ThemeColors::withOpacity(ThemeColors::divider(owner), 0.5));
    return panel;
}
