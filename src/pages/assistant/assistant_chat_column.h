#pragma once

#include <QList>
#include <QWidget>

class AssistantMessageModel;
class QFrame;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class StatusPill;

// The chat column of the assistant screen, top to bottom: the context card
// with the status pill and the period chips, the suggestion chips, an error
// card, the message list and the composer. It shows what the screen tells it
// and reports the user's gestures; the screen owns the state.
class AssistantChatColumn final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantChatColumn)

public:
    AssistantChatColumn(AssistantMessageModel* model, QWidget* parent);

    // Disables send and suggestions and animates the typing entry.
    void setSending(bool sending);
    void setPeriod(const QString& period);
    void setStatusWord(const QString& word);
    void showError(const QString& text, bool withRetry);
    void hideError();
    // After the next frame, an animation to the end of the list.
    void scrollToBottom(int durationMs);

signals:
    void periodChosen(const QString& period);
    void promptChosen(const QString& question, const QString& period);
    // The composer's text, the field already emptied.
    void sendRequested(const QString& text);
    void messageClicked(int row);
    void retryRequested();

private:
    QWidget* buildContextCard();
    QWidget* buildSuggestions();
    QWidget* buildComposer();
    void adjustComposerHeight();
    void sendFromComposer();

    bool m_sending = false;
    StatusPill* m_statusPill = nullptr;
    QList<QPushButton*> m_periodChips;
    QList<QPushButton*> m_suggestionChips;
    QListView* m_list = nullptr;
    QFrame* m_errorCard = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_retryButton = nullptr;
    QPlainTextEdit* m_composer = nullptr;
    QToolButton* m_sendButton = nullptr;
    QTimer* m_typingTick = nullptr;
};
