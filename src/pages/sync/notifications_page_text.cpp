/*
 * Turns stored notices and queue items into the words, icons and colours of the screen, mostly by
 * looking for key words in a few lower-cased fields. The tests run from top to bottom and the
 * first match wins, so their order is part of the result. A notice's own title and body go through
 * _cleanText() before they are shown. No state is kept between calls.
 */
#include "pages/sync/notifications_page_text.h"

#include "pages/sync/sync_status_rows.h"

#include <QStringList>

namespace NotificationsPageText {

namespace {

// Counts QString units and leaves out the three dots added after a cut, so the longest result is
// 143.
constexpr int kMaxCleanLength = 140;

using SyncStatusRows::containsAny;

QString field(const Json& record, const char* key)
{
    return SyncStatusRows::text(record, key);
}

// The space between fields stops a key word from forming across the end of one and the start of
// the next. Type "Warning" and title "Stock bas" give "warning stock bas".
QString lowerJoined(const Json& record, std::initializer_list<const char*> keys)
{
    QStringList parts;
    for (const char* key : keys)
        parts << field(record, key);
    return parts.join(QLatin1Char(' ')).toLower();
}

// Text made only of spaces becomes empty, so callers need a single isEmpty() test to choose their
// fallback.
QString cleanedOrEmpty(const QString& text)
{
    return text.trimmed().isEmpty() ? QString() : _cleanText(text);
}

// The notice's own title, cleaned; "Message" when it has none.
QString ownTitle(const Json& record)
{
    const QString title = cleanedOrEmpty(field(record, "title"));
    return title.isEmpty() ? QStringLiteral("Message") : title;
}

// Left to this screen: a question waiting for the connection and a reply read
// as the user knows them; any other assistant notice keeps its own title.
QString assistantTitle(const QString& lower, const Json& record)
{
    if (containsAny(lower, {"ai_queued", "attente"}))
        return QStringLiteral("Message Surabel en attente");
    if (containsAny(lower, {"ai_reply", "repondu"}))
        return QStringLiteral("Surabel a repondu");
    return ownTitle(record);
}

} // namespace

// Assistant notices come first, then the subjects, then the plain outcomes. Title "Vente 12" with
// type "sync_item_success" stops at the sale test and, as "sync" is there too, reads "Vente
// synchronisee"; the success test is never reached. "envoy" is a stem, which covers "envoye" as
// well as "envoyee".
QString _friendlyNotificationTitle(const Json& record)
{
    const QString lower = lowerJoined(record, {"title", "type", "event"});
    if (containsAny(lower, {"surabel", "ai_reply", "ai_queued"}))
        return assistantTitle(lower, record);
    if (lower.contains(QLatin1String("stock")))
        return QStringLiteral("Stock mis a jour");
    if (containsAny(lower, {"vente", "sale"}))
        return lower.contains(QLatin1String("sync")) ? QStringLiteral("Vente synchronisee")
                                                     : QStringLiteral("Vente enregistree");
    if (containsAny(lower, {"product", "produit"}))
        return QStringLiteral("Produit enregistre");
    if (containsAny(lower, {"success", "envoy"}))
        return QStringLiteral("Donnee envoyee");
    if (containsAny(lower, {"error", "failed"}))
        return QStringLiteral("Action a verifier");
    return ownTitle(record);
}

QString _friendlyNotificationBody(const Json& record)
{
    QString body = field(record, "body");
    if (body.isEmpty())
        body = field(record, "message");
    const QString cleaned = cleanedOrEmpty(body);
    return cleaned.isEmpty() ? QStringLiteral("Information enregistree.") : cleaned;
}

QString _cleanText(const QString& text)
{
    // Applied in table order, each to the result of the one before, matching case and also inside
    // longer words: "sync_queue payload" becomes "donnees locales detail", while "UUID" stays. No
    // replacement contains a later key; a new pair should keep it so, or its text would be changed
    // twice.
    static const std::pair<const char*, const char*> replacements[] = {
        {"sync_queue", "donnees locales"},
        {"sync count", "donnees"},
        {"sync_item_success", "donnee envoyee"},
        {"sync_item_failed", "donnee a verifier"},
        {"DatabaseException", "Base locale indisponible"},
        {"payload", "detail"},
        {"uuid", "reference"},
    };
    QString cleaned = text;
    for (const auto& [from, to] : replacements)
        cleaned.replace(QLatin1String(from), QLatin1String(to));
    // Cutting comes after replacing, so that a technical word is not split at the limit and left
    // unrecognised. 140 characters pass whole; 141 become the first 140 and the dots.
    if (cleaned.size() > kMaxCleanLength)
        cleaned = cleaned.left(kMaxCleanLength) + QStringLiteral("...");
    return cleaned;
}

QString _shortDate(const Json& record)
{
    QString stamp = field(record, "time");
    if (stamp.isEmpty())
        stamp = field(record, "created_at");
    return SyncStatusRows::shortDate(stamp);
}

// The error text is used only for an item that waits on another; a problem gets a fixed sentence
// instead. A status that matches no test reads as still to be sent.
QString _friendlyDataMessage(const Json& item)
{
    const QString status = field(item, "status");
    const QString error = SyncStatusRows::errorText(item);
    if (status == QLatin1String("waiting_dependency"))
        return SyncStatusRows::waitingExplanation(error);
    if (SyncStatusRows::isProblem(status))
        return QStringLiteral("Cette donnee necessite un nouvel essai.");
    if (status == QLatin1String("processing"))
        return QStringLiteral("Envoi en cours.");
    return QStringLiteral("Sera envoyee automatiquement des que possible.");
}

qint64 _toInt(const Json& value)
{
    return SyncQueueRows::integerOrText(value);
}

// Errors are tested before subjects, so title "Vente" with type "sync_failed" gets the error icon
// and not the sale one.
LineIcon notificationIcon(const Json& record)
{
    const QString lower = lowerJoined(record, {"type", "title"});
    if (containsAny(lower, {"error", "failed"}))
        return LineIcon::errorOutline;
    if (containsAny(lower, {"surabel", "ai_reply"}))
        return LineIcon::robot;
    if (lower.contains(QLatin1String("stock")))
        return LineIcon::box;
    if (containsAny(lower, {"vente", "sale"}))
        return LineIcon::pointOfSale;
    if (containsAny(lower, {"success", "envoy"}))
        return LineIcon::checkCircle;
    return LineIcon::bell;
}

// Stock and sales have no colour of their own: title "Stock bas" keeps its box icon but is amber
// with type "warning" and the default blue with type "info". The assistant test precedes
// "attente", so a notice matching both is violet.
QColor notificationColor(const Json& record)
{
    const QString lower = lowerJoined(record, {"type", "title"});
    if (containsAny(lower, {"error", "failed"}))
        return QColor(0xDC, 0x26, 0x26);
    if (containsAny(lower, {"surabel", "ai_reply"}))
        return QColor(0x7C, 0x3A, 0xED);
    if (containsAny(lower, {"warning", "attente"}))
        return QColor(0xF5, 0x9E, 0x0B);
    if (containsAny(lower, {"success", "envoy"}))
        return QColor(0x1E, 0x8E, 0x3E);
    return QColor(0x25, 0x63, 0xEB);
}

QString itemKind(const Json& item)
{
    return SyncStatusRows::resourceName(item);
}

LineIcon itemIcon(const Json& item)
{
    // The same kinds as the repair workshop; expenses keep the upload icon here.
    const LineIcon icon = SyncStatusRows::resourceIcon(item);
    return icon == LineIcon::category || icon == LineIcon::receipt ? LineIcon::cloudUpload : icon;
}

} // namespace NotificationsPageText
