#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

// What the form fields share: a label, the field's box and the validation
// message under it. The check runs only when the form asks (on submit).
class FormField : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormField)

public:
    // Answers the message to show, or nothing when the text is valid.
    using Check = std::function<std::optional<QString>(const QString& text)>;

    void setCheck(Check check) { m_check = std::move(check); }
    // The check of a field that must not be blank: `message` for a blank text.
    static Check required(const QString& message);
    // Runs the check and shows or clears its message; true when valid.
    bool validate();
    virtual QString text() const = 0;
    QString errorText() const;

protected:
    FormField(const QString& label, QWidget* parent);

    // Puts the field's box between the label and the message.
    void setBox(QWidget* box);

private:
    QVBoxLayout* m_column;
    QLabel* m_error;
    Check m_check;
};
