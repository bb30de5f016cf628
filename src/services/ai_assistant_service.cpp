/*
 * Talks to the assistant's HTTP routes and turns their replies into local records or into a
 * message the user can read. A question is trimmed to a bounded body, posted, and answered either
 * by the server's own answer or by a failed answer with a readable text. Both lists go through one
 * shared reader that takes the function reading a record and the test that keeps it. Remote maps
 * are completed with defaults before they become records, so a sparse reply can still be read. No
 * state is kept between calls.
 */
#include "services/ai_assistant_service.h"

#include "core/network/api_wrapper.h"
#include "core/utils/text_clip.h"
#include "core/utils/value_text.h"
#include "core/values/sync_time.h"

#include <QUrl>

#include <exception>
#include <type_traits>

namespace {

const QString kAccountNotLinked = QStringLiteral(
    "Votre compte local n est pas encore relie a une session Valdrino Core active. Verifiez votre e-mail ou "
    "reconnectez-vous pour permettre a Surabel de lire vos donnees synchronisees.");
const QString kHistoryRefused = QStringLiteral("Historique IA compacte. Reessayez maintenant avec une question plus directe.");
const QString kUnavailable =
    QStringLiteral("Assistant IA momentanement indisponible. La conversation reste enregistree localement.");
const QString kNoAnswer = QStringLiteral("Reponse IA indisponible pour le moment.");

// A 401 is this client's to read: the session must not expire because the
// assistant refused a local account.
ApiPostOptions quietOptions()
{
    ApiPostOptions options;
    options.displayLoader = false;
    options.redirectOn401 = false;
    return options;
}

// An absent response, meaning no reply came back, counts as a failure just like a status outside
// 200 to 299.
bool isSuccess(const std::optional<ApiResponse>& response)
{
    return response && response->statusCode >= 200 && response->statusCode <= 299;
}

// Encoding also covers "/" and "?", so an id stays one segment of the path and cannot change the
// route.
QString pathSegment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void defaultWhenAbsent(Json& map, const char* key, const Json& value)
{
    if (isAbsent(map, key))
        map[key] = value;
}

// The records listed under `key` in the body of a quiet GET, each map read
// by `read` and kept when `keep` accepts it. A refused request, a body that is
// not an object or a record that does not read gives none.
template <typename Read, typename Keep>
auto remoteList(QString path, const char* key, Read read, Keep keep)
    -> QCoro::Task<std::vector<std::invoke_result_t<Read, Json>>>
{
    // The path and both functions are taken by value, so the coroutine owns them across this
    // suspension. The key is a bare pointer and must stay valid as long, as a string literal does.
    const std::optional<ApiResponse> response = co_await ApiWrapper::get(path, false);
    std::vector<std::invoke_result_t<Read, Json>> out;
    if (!isSuccess(response))
        co_return out;
    try {
        const Json body = parseJsonChecked(response->body);
        if (!body.is_object())
            co_return out;
        // _extractList returns copies, so the temporary made by body.value may end before the loop
        // starts, and each map can be moved from.
        for (Json& map : AiAssistantService::_extractList(body.value(key, Json()))) {
            auto record = read(std::move(map));
            if (keep(record))
                out.push_back(std::move(record));
        }
    } catch (const std::exception&) {
        // An unreadable list reads as none; the request layer already told the user of refusals.
        out.clear();
    }
    co_return out;
}

// A meta that is not an object is replaced by an empty one, so readers of a failed answer can look
// up its keys directly.
AiAnswer failedAnswer(const QString& message, Json meta)
{
    AiAnswer answer;
    answer.message = toStd(message);
    answer.meta = meta.is_object() ? std::move(meta) : Json::object();
    return answer;
}

} // namespace

Json AiAssistantService::_askBody(const AiAskRequest& request)
{
    // These pointers refer to entries of the request's history, which must not change before the
    // copy below. Blank entries are dropped before the limit applies and so use up none of it:
    // with a limit of 10 and 13 usable entries, the first 3 go.
    std::vector<const Json*> kept;
    if (request.history.is_array()) {
        for (const Json& entry : request.history) {
            if (entry.is_object() && !toQt(textOr(entry, {"content"})).trimmed().isEmpty())
                kept.push_back(&entry);
        }
    }
    // The most recent entries: the question being asked is the last one.
    if (kept.size() > kHistoryEntries)
        kept.erase(kept.begin(), kept.end() - kHistoryEntries);
    Json history = Json::array();
    for (const Json* entry : kept) {
        // Roles are reduced to two: whatever is not "assistant", a missing role included, is sent
        // as "user".
        const QString role = toQt(textOr(*entry, {"role"})).trimmed().toLower();
        history.push_back({{"role", role == QLatin1String("assistant") ? "assistant" : "user"},
                           {"content", toStd(clipText(toQt(textOr(*entry, {"content"})), kHistoryClip))}});
    }

    Json body = Json::object();
    body["module"] = toStd(request.module);
    body["question"] = toStd(clipText(request.question, kQuestionClip));
    body["period"] = toStd(request.period);
    body["source"] = "mobile";
    // The two ids and the history are left out of the body when empty, rather than sent as blank
    // values.
    if (const QString conversation = request.conversationUuid.trimmed(); !conversation.isEmpty())
        body["conversation_uuid"] = toStd(conversation);
    if (const QString requestUuid = request.clientRequestUuid.trimmed(); !requestUuid.isEmpty())
        body["client_request_uuid"] = toStd(requestUuid);
    if (!history.empty())
        body["history"] = std::move(history);
    return body;
}

QCoro::Task<AiAnswer> AiAssistantService::ask(AiAskRequest request)
{
    const Json body = _askBody(request);
    const std::optional<ApiResponse> response =
        co_await ApiWrapper::post(QStringLiteral("/ai/ask"), body, quietOptions());
    // The meta is what lets a caller tell a lost connection from a refusal, since both come back
    // as failed answers.
    if (!response)
        co_return failedAnswer(QString::fromLatin1(kOfflineMessage), Json{{"offline", true}, {"queued", true}});

    const int status = response->statusCode;
    const Json decoded = parseJsonLenient(response->body);
    // The body decides whether the question succeeded; the status only helps to word a failure.
    // The server's message is preferred to its answer text, and its meta is kept.
    if (decoded.is_object()) {
        try {
            AiAnswer answer = AiAnswer::fromJson(decoded);
            if (answer.success)
                co_return answer;
            const QString text = toQt(answer.message.value_or(answer.answer));
            co_return failedAnswer(_readableError(text, status), std::move(answer.meta));
        } catch (const std::exception&) {
            // A body that cannot be read as an answer is handled as raw text below.
        }
    }
    co_return failedAnswer(_readableError(toQt(response->body), status), Json{{"status_code", status}});
}

// The order of the tests sets the message. Status 401 or a mention of the session comes first,
// then the words about history or validation, and only then the status: a 500 whose text contains
// "validation" reads as a refused history, not as an unavailable assistant. Any other text is
// shown as it came, trimmed.
QString AiAssistantService::_readableError(const QString& text, int status)
{
    const QString lower = text.toLower();
    if (status == 401 || lower.contains(QLatin1String("unauthenticated")) || lower.contains(QLatin1String("session")))
        return kAccountNotLinked;
    for (const char* word : {"history", "historique", "max.string", "validation"}) {
        if (lower.contains(QLatin1String(word)))
            return kHistoryRefused;
    }
    // A missing route is no answer to show: the user reads that the assistant is unavailable.
    if (status >= 500 || status == 404)
        return kUnavailable;
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? kNoAnswer : trimmed;
}

// Accepts a bare array or an object holding one under "data"; any other shape gives an empty list.
// Elements that are not objects are skipped, so callers can treat each result as a map.
std::vector<Json> AiAssistantService::_extractList(const Json& value)
{
    const Json* list = nullptr;
    if (value.is_array())
        list = &value;
    else if (value.is_object() && value.contains("data") && value.at("data").is_array())
        list = &value.at("data");
    std::vector<Json> maps;
    if (list == nullptr)
        return maps;
    for (const Json& element : *list) {
        if (element.is_object())
            maps.push_back(element);
    }
    return maps;
}

AiConversationLocal AiAssistantService::_conversationFromRemote(Json map)
{
    defaultWhenAbsent(map, "module", "tiravend");
    defaultWhenAbsent(map, "source", "core");
    // Overwritten even when the server sent a value, because a record that came from there is by
    // definition synchronised.
    map["sync_status"] = "synced";
    defaultWhenAbsent(map, "status", "active");
    defaultWhenAbsent(map, "created_at", toStd(SyncTime::nowUtcIso()));
    // Relies on "created_at" having been filled just above: at() would throw on a missing key.
    if (isAbsent(map, "updated_at"))
        map["updated_at"] = isAbsent(map, "last_message_at") ? map.at("created_at") : map.at("last_message_at");
    return AiConversationLocal::fromJson(map);
}

AiMessageLocal AiAssistantService::_messageFromRemote(Json map, const std::string& conversationUuid)
{
    defaultWhenAbsent(map, "conversation_uuid", conversationUuid);
    defaultWhenAbsent(map, "source", "core");
    // Unlike a conversation, a message keeps the state the server gives, from "sync_status" or
    // else "status"; "synced" is only the default.
    map["sync_status"] = textOr(map, {"sync_status", "status"}, "synced");
    defaultWhenAbsent(map, "created_at", toStd(SyncTime::nowUtcIso()));
    return AiMessageLocal::fromJson(map);
}

QCoro::Task<std::vector<AiConversationLocal>> AiAssistantService::listConversations()
{
    const QString path = QStringLiteral("/ai/conversations?module=") + pathSegment(QStringLiteral("tiravend")) +
                         QStringLiteral("&per_page=") + QString::number(kConversationPageSize);
    const auto read = [](Json map) { return _conversationFromRemote(std::move(map)); };
    // A conversation without a uuid could not be opened or deleted through the routes below, so it
    // is left out along with the deleted ones.
    const auto keep = [](const AiConversationLocal& conversation) {
        return !conversation.conversationUuid.empty() && conversation.status != "deleted";
    };
    co_return co_await remoteList(path, "data", read, keep);
}

QCoro::Task<std::optional<AiConversationLocal>> AiAssistantService::createConversation(QString conversationUuid,
                                                                                       QString period)
{
    Json body = Json::object();
    body["module"] = "tiravend";
    body["period"] = toStd(period);
    body["title"] = "Assistant IA TiraVend";
    body["source"] = "mobile";
    // The caller chooses the uuid, so the conversation can be known by it on the device before the
    // server replies.
    body["conversation_uuid"] = toStd(conversationUuid);
    const std::optional<ApiResponse> response =
        co_await ApiWrapper::post(QStringLiteral("/ai/conversations"), body, quietOptions());
    if (!isSuccess(response))
        co_return std::nullopt;
    const Json decoded = parseJsonLenient(response->body);
    // A success status is not enough: without an object under "data" there is no conversation to
    // give back.
    if (!decoded.is_object() || !decoded.contains("data") || !decoded.at("data").is_object())
        co_return std::nullopt;
    co_return _conversationFromRemote(decoded.at("data"));
}

QCoro::Task<std::vector<AiMessageLocal>> AiAssistantService::messagesFor(QString conversationUuid)
{
    const QString path = QStringLiteral("/ai/conversations/") + pathSegment(conversationUuid) +
                         QStringLiteral("/messages");
    // Bound first: a capturing lambda written inside co_await is destroyed twice by g++ 12.
    const auto read = [conversation = toStd(conversationUuid)](Json map) {
        // The uuid is captured by value because it is used after the request. It fills in records
        // that do not name their conversation.
        return _messageFromRemote(std::move(map), conversation);
    };
    const auto keep = [](const AiMessageLocal& message) { return !toQt(message.content).trimmed().isEmpty(); };
    co_return co_await remoteList(path, "messages", read, keep);
}

QCoro::Task<bool> AiAssistantService::deleteConversation(QString conversationUuid)
{
    const std::optional<ApiResponse> response =
        co_await ApiWrapper::del(QStringLiteral("/ai/conversations/") + pathSegment(conversationUuid), false);
    // False covers both a refusal and no reply, so it does not prove that the conversation still
    // exists on the server.
    co_return isSuccess(response);
}
