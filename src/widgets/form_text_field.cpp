/*
 * Wraps a single-line editor as a form field and passes its Enter key on as submitted().
 */
#include "widgets/form_text_field.h"

#include "ui/theme_colors.h"

#include <QLineEdit>

FormTextField::FormTextField(const QString& label, const QString& hint, LineIcon icon, QWidget* parent)
    : FormField(label, parent)
    , m_edit(new QLineEdit(this))
{
    m_edit->setPlaceholderText(hint);
    m_edit->setMinimumHeight(36);
    // The icon is drawn in the theme colour of this moment; a later theme change does not redraw
    // it.
    m_edit->addAction(lineIcon(icon, ThemeColors::withOpacity(ThemeColors::onSurface(this), 0.6)), QLineEdit::LeadingPosition);
    setBox(m_edit);
    connect(m_edit, &QLineEdit::returnPressed, this, &FormTextField::submitted);
}

QString FormTextField::text() const
{
    return m_edit->text();
}

void FormTextField::setText(const QString& text)
{
    m_edit->setText(text);
}
