/*
 * Stacks a title block over an initially empty layout that callers fill through content().
 */
#include "widgets/form_section_card.h"

#include "ui/box_layouts.h"
#include "ui/theme_colors.h"
#include "widgets/label_factory.h"

#include <QVBoxLayout>

FormSectionCard::FormSectionCard(const QString& title, const QString& subtitle, QWidget* parent)
    : RoundedPanel(parent)
{
    setRadius(18);
    setColors(ThemeColors::card(this), ThemeColors::divider(this));
    auto* column = columnLayout(this, {16, 14, 16, 16}, 12);
    column->addLayout(titleBlock(title, 16, subtitle, 0.65, 4, this));
    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    column->addLayout(m_content);
    // Takes up spare height, so a card stretched by its neighbours keeps its content at the top.
    column->addStretch();
}
