#pragma once

#include "widgets/form_field.h"

class QPlainTextEdit;

// A form field of two to three lines: a label, the text box and the
// validation message under it. Tab leaves the box instead of typing a tab;
// the check runs only when the form asks (on submit).
class FormTextArea final : public FormField {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormTextArea)

public:
    explicit FormTextArea(const QString& label, QWidget* parent = nullptr);

    QString text() const override;
    void setText(const QString& text);
    QPlainTextEdit* edit() const { return m_edit; }

private:
    QPlainTextEdit* m_edit;
};
