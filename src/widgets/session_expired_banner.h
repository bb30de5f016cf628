#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The line above a screen's content while the server refuses the session:
// "Session expirée : reconnectez-vous pour envoyer N éléments", with a button
// that opens the login screen. The queue is kept; after a new sign-in of the
// same account it is sent. Follows the connection state and the queue counts
// by itself; hidden while the session is valid.
class SessionExpiredBanner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SessionExpiredBanner)

public:
    explicit SessionExpiredBanner(QWidget* parent = nullptr);

    QString text() const;

private:
    void refresh();
    void openLogin();

    QLabel* m_text = nullptr;
    QPushButton* m_signIn = nullptr;
};
