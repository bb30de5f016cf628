/*
 * Wraps a plain-text editor as a form field whose height follows its font.
 */
#include "widgets/form_text_area.h"

#include <QPlainTextEdit>

FormTextArea::FormTextArea(const QString& label, QWidget* parent)
    : FormField(label, parent)
    , m_edit(new QPlainTextEdit(this))
{
    m_edit->setTabChangesFocus(true);
    const int line = m_edit->fontMetrics().lineSpacing();
    // The 16 pixels are added to the text lines: a line spacing of 17 gives 50 to 67 pixels.
    m_edit->setMinimumHeight(2 * line + 16);
    m_edit->setMaximumHeight(3 * line + 16);
    setBox(m_edit);
}

QString FormTextArea::text() const
{
    return m_edit->toPlainText();
}

void FormTextArea::setText(const QString& text)
{
    m_edit->setPlainText(text);
}
