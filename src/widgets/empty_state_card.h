#pragma once

#include "widgets/rounded_panel.h"

class QLabel;
class QPushButton;

// A bordered card: an icon, a bold title, a centred muted message and a filled
// button with the action label (none when it is empty). One card serves a screen's empty and error
// states; the screen sets its content before showing it.
class EmptyStateCard final : public RoundedPanel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EmptyStateCard)

public:
    explicit EmptyStateCard(QWidget* parent = nullptr);

    void setContent(const QIcon& icon, const QString& title, const QString& message, const QString& actionLabel);
    QString title() const;
    QString message() const;
    QPushButton* actionButton() const { return m_action; }

signals:
    void actionTriggered();

private:
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_action;
};
