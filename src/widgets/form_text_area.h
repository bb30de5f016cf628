#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;

// A form field of two to three lines: a label, the text box and the
// validation message under it. Tab leaves the box instead of typing a tab;
// the check runs only when the form asks (on submit).
class FormTextArea final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormTextArea)

public:
    // Answers the message to show, or nothing when the text is valid.
    using Check = std::function<std::optional<QString>(const QString& text)>;

    explicit FormTextArea(const QString& label, QWidget* parent = nullptr);

    void setCheck(Check check) { m_check = std::move(check); }
    bool validate();
    QString text() const;
    void setText(const QString& text);
    QPlainTextEdit* edit() const { return m_edit; }
    QString errorText() const;

private:
    QPlainTextEdit* m_edit;
    QLabel* m_error;
    Check m_check;
};
