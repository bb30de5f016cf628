/*
 * Presents a conversation to a list view as rows: one for each stored message, plus a last row
 * while the typing flag is set. That last row has no message behind it, so data() recognises it by
 * the nullptr from messageAt() and answers with fixed values. The methods that change rows wrap
 * the change in the matching begin and end calls of QAbstractListModel, which keeps attached views
 * in step with rowCount().
 */
#include "pages/assistant/assistant_message_model.h"

#include "pages/assistant/assistant_texts.h"

#include <array>

AssistantMessageModel::AssistantMessageModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int AssistantMessageModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, meaning a row, has no children of its own.
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_messages.size()) + (m_typing ? 1 : 0);
}

const AiMessageLocal* AssistantMessageModel::messageAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_messages.size()))
        return nullptr;
    return &m_messages[static_cast<size_t>(row)];
}

QVariant AssistantMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const AiMessageLocal* message = messageAt(index.row());
    // With 3 messages and typing on, row 3 lands here: rowCount() is 4 but the vector ends at row
    // 2.
    if (message == nullptr) {
        if (role == TypingRole)
            return true;
        if (role == Qt::DisplayRole)
            return AssistantTexts::typing;
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return toQt(message->content);
    case MineRole:
        return message->mine();
    case SyncLabelRole:
        return AssistantTexts::syncLabel(toQt(message->syncStatus));
    case TappableRole:
        return isTappable(*message);
    case TypingRole:
        return false;
    default:
        return {};
    }
}

void AssistantMessageModel::setMessages(std::vector<AiMessageLocal> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

void AssistantMessageModel::append(AiMessageLocal message)
{
    // The new row goes in before the typing entry: with 3 messages and typing on, the message
    // takes row 3 and the entry moves to row 4.
    const int row = static_cast<int>(m_messages.size());
    beginInsertRows({}, row, row);
    m_messages.push_back(std::move(message));
    endInsertRows();
}

void AssistantMessageModel::setTyping(bool typing)
{
    // Repeating the current value must stop here, or the view would be told of a row change that
    // rowCount() does not show.
    if (typing == m_typing)
        return;
    const int row = static_cast<int>(m_messages.size());
    if (typing) {
        beginInsertRows({}, row, row);
        m_typing = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        m_typing = false;
        endRemoveRows();
    }
}

bool AssistantMessageModel::isTappable(const AiMessageLocal& message)
{
    static constexpr std::array<const char*, 3> kActions = {"verify_email", "reconnect_core", "create_or_login"};
    if (message.role != "assistant" || !message.meta.is_object())
        return false;
    const auto action = message.meta.find("action");
    // The type is checked before get<std::string>(), which throws on a value that is not a string.
    if (action == message.meta.end() || !action->is_string())
        return false;
    const std::string value = action->get<std::string>();
    for (const char* known : kActions) {
        if (value == known)
            return true;
    }
    return false;
}
