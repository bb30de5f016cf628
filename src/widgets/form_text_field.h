#pragma once

#include "widgets/form_field.h"
#include "widgets/line_icons.h"

class QLineEdit;

// A dense form field: a label, a line edit with a leading icon and an optional
// hint, and the validation message under it. The check runs only when the
// form asks (on submit).
class FormTextField final : public FormField {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormTextField)

public:
    FormTextField(const QString& label, const QString& hint, LineIcon icon, QWidget* parent = nullptr);

    QString text() const override;
    void setText(const QString& text);
    QLineEdit* edit() const { return m_edit; }

signals:
    // Enter in the field.
    void submitted();

private:
    QLineEdit* m_edit;
};
