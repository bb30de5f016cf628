#pragma once

#include "widgets/line_icons.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

// A dense form field: a label, a line edit with a leading icon and an optional
// hint, and the validation message under it. The check runs only when the
// form asks (on submit).
class FormTextField final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormTextField)

public:
    // Answers the message to show, or nothing when the text is valid.
    using Check = std::function<std::optional<QString>(const QString& text)>;

    FormTextField(const QString& label, const QString& hint, LineIcon icon, QWidget* parent = nullptr);

    void setCheck(Check check) { m_check = std::move(check); }
    // Runs the check and shows or clears its message; true when valid.
    bool validate();
    QString text() const;
    void setText(const QString& text);
    QLineEdit* edit() const { return m_edit; }
    QString errorText() const;

signals:
    // Enter in the field.
    void submitted();

private:
    QLineEdit* m_edit;
    QLabel* m_error;
    Check m_check;
};
