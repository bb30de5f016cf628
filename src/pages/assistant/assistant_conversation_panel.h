#pragma once

#include "models/ai_conversation_local.h"

#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The list of conversations of the chat screen, newest activity first, with
// "Nouvelle" and a thin progress bar while a visible refresh runs. F5 over the
// list is the desktop's pull-to-refresh. Each entry selects its conversation
// on a click and offers "Supprimer" in its menu; the panel only reports the
// user's choices, the screen acts on them.
class AssistantConversationPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantConversationPanel)

public:
    explicit AssistantConversationPanel(QWidget* parent = nullptr);

    void setConversations(const std::vector<AiConversationLocal>& conversations, const QString& activeUuid);
    void setRefreshing(bool refreshing);

signals:
    void newRequested();
    void selected(const QString& conversationUuid);
    void deleteRequested(const QString& conversationUuid);
    void refreshRequested();

private:
    QPushButton* m_newButton;
    QProgressBar* m_progress;
    QLabel* m_empty;
    QVBoxLayout* m_entries;
};
