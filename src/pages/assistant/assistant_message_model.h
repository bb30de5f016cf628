#pragma once

#include "models/ai_message_local.h"

#include <QAbstractListModel>

#include <vector>

// The messages of the conversation shown, oldest first, and while a question
// is in flight one more row at the end for the typing entry.
class AssistantMessageModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AssistantMessageModel)

public:
    enum Role {
        MineRole = Qt::UserRole + 1,
        SyncLabelRole,
        // An assistant message whose meta asks the user to act on the account.
        TappableRole,
        TypingRole,
    };

    explicit AssistantMessageModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setMessages(std::vector<AiMessageLocal> messages);
    void append(AiMessageLocal message);
    void setTyping(bool typing);
    bool isTyping() const { return m_typing; }

    const std::vector<AiMessageLocal>& messages() const { return m_messages; }
    // The message of a row; nullptr for the typing entry.
    const AiMessageLocal* messageAt(int row) const;

    // Only the assistant's messages lead to the account sheet, and only for the
    // three actions the server may suggest.
    static bool isTappable(const AiMessageLocal& message);

private:
    std::vector<AiMessageLocal> m_messages;
    bool m_typing = false;
};
