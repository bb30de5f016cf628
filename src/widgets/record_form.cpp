/*
 * Builds the form in installCards, which a subclass has to call before buttons, row or
 * activeSwitch is used, as they return null until then. The action card is filled from top to
 * bottom and set beside the fields card in a ResponsiveRow; the inputs are then connected to
 * submitRequested and chained in tab order.
 */
#include "widgets/record_form.h"

#include "ui/theme_colors.h"
#include "widgets/form_section_card.h"
#include "widgets/form_text_field.h"
#include "widgets/label_factory.h"
#include "widgets/responsive_row.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

RecordForm::RecordForm(QWidget* parent)
    : QWidget(parent)
{
}

void RecordForm::installCards(FormSectionCard* fields, const ActionCard& action,
                              std::initializer_list<FormTextField*> inputs)
{
    auto* card = new FormSectionCard(action.title, action.line);
    m_active = new QCheckBox(action.switchText, card);
    m_active->setObjectName(QStringLiteral("activeSwitch"));
    m_active->setChecked(true);
    card->content()->addWidget(m_active);
    if (!action.switchLine.isEmpty())
        card->content()->addWidget(
            plainLabel(action.switchLine, 12, QFont::Normal, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.65), card));
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(10);
    // The stretch comes first, so the buttons a screen appends later gather at the end of the
    // line.
    m_buttons->addStretch();
    card->content()->addLayout(m_buttons);

    m_row = new ResponsiveRow(fields, card, kWideWidth, 8, action.width, this);
    m_row->setObjectName(QStringLiteral("formRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_row);

    // Comes after the row has adopted both cards, because setTabOrder only links widgets of the
    // same window. Inputs a and b give the order a, b, switch.
    QWidget* previous = nullptr;
    for (FormTextField* input : inputs) {
        connect(input, &FormTextField::submitted, this, &RecordForm::submitRequested);
        if (previous != nullptr)
            setTabOrder(previous, input->edit());
        previous = input->edit();
    }
    setTabOrder(previous, m_active);
}
