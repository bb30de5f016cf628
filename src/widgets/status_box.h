#pragma once

#include "widgets/rounded_panel.h"

class QLabel;

// The outcome box of the password screens: an error on the error colour, or
// else a success on the primary colour, or nothing (hidden).
class StatusBox final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusBox)

public:
    explicit StatusBox(QWidget* parent = nullptr);

    // The error wins over the success; both empty hides the box.
    void setStatus(const QString& error, const QString& success);
    QString text() const;
    bool isError() const { return m_error; }

private:
    QLabel* m_icon;
    QLabel* m_text;
    bool m_error = false;
};
