#pragma once

#include "widgets/line_icons.h"

#include <QPushButton>

// A push button in one of the three looks of the account and demo screens:
// filled with the primary colour, outlined in it, or plain text in it.
class KindButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KindButton)

public:
    enum class Kind { filled, outlined, text };

    KindButton(Kind kind, LineIcon icon, const QString& label, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // Draws the button in `color` instead of the primary colour (destructive actions).
    void setAccent(const QColor& color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    Kind m_kind;
    LineIcon m_icon;
    QColor m_accent;
};
