/*
 * Words and sends the French notices about finished synchronisation and the assistant. For a
 * synced item, the queue type is first reduced to a short type, which then decides the message,
 * the route and whether the desktop shows it too; the payload supplies names and amounts. The
 * public methods end in emitNotices, which clips and completes the texts, stores them through
 * NotificationService in one batch and then shows the chosen ones through
 * NativeNotificationService. Errors while wording, storing or showing a notice are printed as
 * warnings instead of reaching the caller.
 */
#include "core/notifications/tiravend_notification_coordinator.h"

#include "core/utils/money_text.h"

#include "core/notifications/desktop_notifier.h"
#include "core/notifications/native_notification_service.h"
#include "core/utils/singleton_registry.h"
#include "core/utils/text_clip.h"
#include "core/utils/value_text.h"

#include <QDebug>

#include <charconv>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <optional>

namespace {

constexpr int kMaxValueLength = 70;
constexpr int kMaxAnswerLength = 120;

using Keys = std::initializer_list<const char*>;

struct SyncMessage {
    QString title;
    QString body;
};

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// Type of a queue item as the notices name it.
QString normalizeType(const QString& queueType)
{
    const QString type = queueType.trimmed().toLower();
    const auto has = [&type](const char* word) { return type.contains(QLatin1String(word)); };
    // The first match wins, so the order of the tests matters: "depense_categories" also contains
    // "depense" and would become a plain expense if the category test came later.
    if (has("sale") || has("vente") || has("facture"))
        return QStringLiteral("sale");
    if (has("depense_categor"))
        return QStringLiteral("depense_category");
    if (has("depense") || has("expense"))
        return QStringLiteral("depense");
    if (has("stock"))
        return QStringLiteral("stock_movement");
    if (has("caisse_movement") || has("cash_movement"))
        return QStringLiteral("caisse_movement");
    // Compared whole, not by substring: a type such as "caisse_report" does not match and goes on
    // under its own name.
    if (type == QLatin1String("caisse") || type == QLatin1String("caisses"))
        return QStringLiteral("caisse");
    if (has("product") || has("produit"))
        return QStringLiteral("product");
    if (has("client") || has("customer"))
        return QStringLiteral("client");
    if (has("ai_message"))
        return QStringLiteral("ai_message");
    if (has("ai_conversation"))
        return QStringLiteral("ai_conversation");
    // An unknown type goes on under its own lower-case name. It gets the general message and the
    // "/notifications" route, and its category becomes "sync_" plus that name.
    return type.isEmpty() ? QStringLiteral("general") : type;
}

QString routeFor(const QString& type)
{
    if (type == QLatin1String("sale"))
        return QStringLiteral("/pos");
    if (type == QLatin1String("depense") || type == QLatin1String("depense_category"))
        return QStringLiteral("/depenses");
    if (type == QLatin1String("product"))
        return QStringLiteral("/produits");
    if (type == QLatin1String("client"))
        return QStringLiteral("/clients");
    if (type == QLatin1String("stock_movement"))
        return QStringLiteral("/stock");
    if (type == QLatin1String("caisse") || type == QLatin1String("caisse_movement")
        || type == QLatin1String("cash_movement"))
        return QStringLiteral("/caisse");
    if (type == QLatin1String("ai_message") || type == QLatin1String("ai_conversation"))
        return QStringLiteral("/assistant-ia");
    return QStringLiteral("/notifications");
}

// Keys are tried in the order given, not in the map's, and null or blank values are passed over:
// with {"numero": "", "reference": "F-12"} the second key answers. The returned pointer points
// into the map, so it is valid only as long as the map is left unchanged.
const Json* firstValueIn(const Json& map, Keys keys)
{
    if (!map.is_object())
        return nullptr;
    for (const char* key : keys) {
        const auto it = map.find(key);
        if (it != map.end() && !it->is_null() && !toQt(valueText(*it)).trimmed().isEmpty())
            return &*it;
    }
    return nullptr;
}

// The payload's own keys first, then those of its `data` map, then of its `payload` map.
const Json* firstValue(const Json& payload, Keys keys)
{
    // All keys are tried on one level before the next level is looked at. With the keys nom and
    // name, {"name": "A", "data": {"nom": "B"}} gives A.
    if (const Json* value = firstValueIn(payload, keys))
        return value;
    for (const char* nested : {"data", "payload"}) {
        const Json* inner = firstNonNull(payload, {nested});
        if (inner == nullptr)
            continue;
        if (const Json* value = firstValueIn(*inner, keys))
            return value;
    }
    return nullptr;
}

QString firstText(const Json& payload, Keys keys)
{
    const Json* value = firstValue(payload, keys);
    if (value == nullptr)
        return {};
    const QString text = toQt(valueText(*value)).trimmed();
    // The word "null" counts as no text, and the search does not go on to a later key.
    return text == QLatin1String("null") ? QString() : clipText(text, kMaxValueLength);
}

// Numbers as people type them: "15000", "2 500,5", "1500.00 FC".
std::optional<double> asNumber(const Json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    // Everything but digits, comma, point and minus is dropped, so spaces and currency letters do
    // not matter: "2 500,5" becomes "2500,5".
    std::string kept;
    for (const char c : valueText(*value)) {
        if ((c >= '0' && c <= '9') || c == ',' || c == '.' || c == '-')
            kept += c;
    }
    if (kept.empty())
        return std::nullopt;
    // from_chars knows only the point as decimal sign, so in a text without a point the comma is
    // turned into one, "2500,5" into "2500.5". When both signs occur the comma stays and the check
    // below rejects the text, as with "1,234.50".
    if (kept.find(',') != std::string::npos && kept.find('.') == std::string::npos)
        std::replace(kept.begin(), kept.end(), ',', '.');
    double number = 0;
    const auto [end, error] = std::from_chars(kept.data(), kept.data() + kept.size(), number);
    // The whole text has to be used up. "12-05" stops at the minus, and "1,234,567", by now
    // "1.234.567", at the second point, so neither gives a number.
    if (error != std::errc() || end != kept.data() + kept.size())
        return std::nullopt;
    return number;
}

// 1234 → "1 234", 1234567.5 → "1 234 567.50", as every screen writes amounts;
// beyond the money range, whole units only.
QString formatNumber(double number)
{
    if (const std::optional<Money> amount = Money::fromDouble(number))
        return MoneyText::number(*amount);
    return MoneyText::groupThousands(QString::number(number, 'f', 0));
}

QString currency(const Json& payload)
{
    const QString code = firstText(payload, {"devise", "currency", "currency_code", "monnaie"}).toUpper();
    // Both codes for the Congolese franc and a missing code are shown as FC; another code is shown
    // in capitals, "usd" as "USD".
    if (code.isEmpty() || code == QLatin1String("CDF") || code == QLatin1String("FC") || code == QLatin1String("CDF/FC"))
        return QStringLiteral("FC");
    return code;
}

QString amountText(const Json& payload)
{
    const auto amount = asNumber(firstValue(payload, {"total_ttc", "montant_ttc", "total", "montant_total", "grand_total",
                                                      "amount", "montant", "net_a_payer", "paid_amount", "prix_total"}));
    // Only the first filled key is used. If "total_ttc" holds 0, no amount is shown, even when
    // "total" holds 500.
    if (!amount || *amount <= 0)
        return {};
    return formatNumber(*amount) + u' ' + currency(payload);
}

QString quantityText(const Json& payload)
{
    const auto quantity = asNumber(firstValue(payload, {"quantite", "quantity", "qty", "qte"}));
    // Unlike an amount, a quantity may be negative; only a zero, missing or unreadable one is left
    // out.
    if (!quantity || *quantity == 0)
        return {};
    return formatNumber(*quantity);
}

// " (x)", " - x" or " x" when x is not empty; nothing otherwise.
QString part(const QString& prefix, const QString& value, const QString& suffix = {})
{
    return value.isEmpty() ? QString() : prefix + value + suffix;
}

// The text in named has to end with a space, as the quoted name follows directly: "Le produit "
// and Savon give: Le produit "Savon" est maintenant a jour.
SyncMessage namedUpToDate(const QString& title, const QString& named, const QString& unnamed, const QString& name)
{
    return {title, name.isEmpty() ? unnamed : named + quoted(name) + QStringLiteral(" est maintenant a jour.")};
}

// Expects a type from normalizeType. Each text must still read well when the payload lacks a
// value, so optional pieces go through part, which brings its own separator or nothing. A type not
// listed gets the general sentence at the end.
SyncMessage messageForSyncedItem(const QString& type, const Json& payload)
{
    if (type == QLatin1String("sale")) {
        const QString reference = firstText(payload, {"numero", "reference", "facture_numero", "sale_uuid", "uuid"});
        const QString amount = amountText(payload);
        // With reference F-12 and total 15000 the body is "La vente de 15 000 FC a ete envoyee au
        // serveur (F-12)."; without a total it is "La vente F-12 a ete envoyee au serveur."
        const QString body = amount.isEmpty()
            ? QStringLiteral("La vente") + part(QStringLiteral(" "), reference) + QStringLiteral(" a ete envoyee au serveur.")
            : QStringLiteral("La vente de ") + amount + QStringLiteral(" a ete envoyee au serveur")
                + part(QStringLiteral(" ("), reference, QStringLiteral(")")) + u'.';
        return {QStringLiteral("Vente synchronisee"), body};
    }
    if (type == QLatin1String("depense")) {
        const QString label = firstText(payload, {"libelle", "motif", "description", "categorie_nom", "category_name"});
        const QString amount = amountText(payload);
        return {QStringLiteral("Depense synchronisee"), QStringLiteral("La depense") + part(QStringLiteral(" de "), amount)
                                                            + part(QStringLiteral(" - "), label)
                                                            + QStringLiteral(" a ete envoyee.")};
    }
    if (type == QLatin1String("product"))
        return namedUpToDate(QStringLiteral("Produit synchronise"), QStringLiteral("Le produit "),
                             QStringLiteral("Le produit est maintenant a jour."),
                             firstText(payload, {"nom", "name", "designation", "libelle", "product_name"}));
    if (type == QLatin1String("client"))
        return namedUpToDate(QStringLiteral("Client synchronise"), QStringLiteral("Le client "),
                             QStringLiteral("Le client est maintenant a jour."),
                             firstText(payload, {"nom", "name", "client_name", "raison_sociale", "full_name"}));
    if (type == QLatin1String("stock_movement")) {
        const QString product =
            firstText(payload, {"produit_nom", "product_name", "designation", "nom_produit", "name"});
        return {QStringLiteral("Stock synchronise"), QStringLiteral("Le mouvement stock")
                                                         + part(QStringLiteral(" de "), product)
                                                         + part(QStringLiteral(" ("), quantityText(payload), QStringLiteral(")"))
                                                         + QStringLiteral(" a ete envoye.")};
    }
    if (type == QLatin1String("caisse_movement") || type == QLatin1String("cash_movement")) {
        // The "type" key comes last, as a label for movements that carry no text of their own.
        const QString label = firstText(payload, {"libelle", "description", "motif", "type"});
        return {QStringLiteral("Caisse synchronisee"), QStringLiteral("Le mouvement de caisse")
                                                           + part(QStringLiteral(" de "), amountText(payload))
                                                           + part(QStringLiteral(" - "), label)
                                                           + QStringLiteral(" a ete envoye.")};
    }
    if (type == QLatin1String("ai_message") || type == QLatin1String("ai_conversation"))
        return {QStringLiteral("Message Surabel envoye"),
                QStringLiteral("Votre message Surabel a ete transmis. La reponse sera affichee dans la conversation.")};
    if (type == QLatin1String("depense_category"))
        return namedUpToDate(QStringLiteral("Categorie depense synchronisee"), QStringLiteral("La categorie "),
                             QStringLiteral("La categorie de depense est maintenant a jour."),
                             firstText(payload, {"nom", "name", "libelle"}));
    if (type == QLatin1String("caisse"))
        return namedUpToDate(QStringLiteral("Caisse synchronisee"), QStringLiteral("La caisse "),
                             QStringLiteral("La caisse est maintenant a jour."),
                             firstText(payload, {"nom", "name", "libelle"}));
    return {QStringLiteral("Donnee synchronisee"), QStringLiteral("Une operation TiraVend a ete envoyee au serveur.")};
}

bool wantsDesktop(const QString& type)
{
    return type == QLatin1String("sale") || type == QLatin1String("depense") || type == QLatin1String("ai_message")
        || type == QLatin1String("ai_conversation");
}

// Must be called from inside a catch block: the bare throw raises the current exception again to
// find its type, and without one it would end the program. This lets the callers share one pair of
// handlers.
void printSwallowed(const char* code)
{
    try {
        throw;
    } catch (const std::exception& error) {
        qWarning().noquote() << code << error.what();
    } catch (...) {
        qWarning().noquote() << code << "unknown error";
    }
}

} // namespace

TiravendNotificationCoordinator& TiravendNotificationCoordinator::instance()
{
    return processInstance<TiravendNotificationCoordinator>();
}

QCoro::Task<> TiravendNotificationCoordinator::emitNotice(NotificationInput notice, bool desktop)
{
    std::vector<Notice> notices;
    notices.push_back(Notice{std::move(notice), desktop});
    co_await emitNotices(std::move(notices));
}

QCoro::Task<> TiravendNotificationCoordinator::emitNotices(std::vector<Notice> notices)
{
    struct Shown {
        QString title;
        QString body;
        bool assistant;
    };
    std::vector<NotificationInput> stored;
    std::vector<Shown> shown;
    for (Notice& entry : notices) {
        NotificationInput& notice = entry.input;
        notice.title = clipText(notice.title, kMaxTitleLength);
        notice.body = clipText(notice.body, kMaxBodyLength);
        // A notice with neither text is dropped; if just one is missing, a general text fills it.
        if (notice.title.isEmpty() && notice.body.isEmpty())
            continue;
        if (notice.title.isEmpty())
            notice.title = QStringLiteral("TiraVend");
        if (notice.body.isEmpty())
            notice.body = QStringLiteral("Nouvelle information disponible.");
        // The texts are copied here because the notice is moved into stored below. A category such
        // as "ai_reply" selects the assistant's channel, while "sync_ai_message" does not start
        // with "ai" and goes to the general one.
        if (entry.desktop)
            shown.push_back(Shown{notice.title, notice.body,
                                  notice.category.value_or(QString()).startsWith(QLatin1String("ai"))});
        stored.push_back(std::move(notice));
    }
    if (stored.empty())
        co_return;

    // A failed write costs the stored notices, but the desktop ones below are still shown.
    try {
        co_await NotificationService::instance().pushAll(std::move(stored));
    } catch (...) { // printSwallowed warns with the error
        printSwallowed("NOTIFICATION_PUSH_FAILED:");
    }
    // Runs after pushAll has let go of the notification lock, which is taken again to draw an id
    // for each desktop notice. The desktop notice thus has another id than its stored record. Each
    // has its own try block, so one failure does not stop the rest.
    for (const Shown& notice : shown) {
        try {
            co_await NativeNotificationService::instance().showNotification(
                std::nullopt, notice.title, notice.body,
                notice.assistant ? NotificationChannel::assistant() : NotificationChannel::general());
        } catch (...) { // printSwallowed warns with the error
            printSwallowed("DESKTOP_NOTIFICATION_FAILED:");
        }
    }
}

QCoro::Task<> TiravendNotificationCoordinator::syncItemSynced(QString entityUuid, QString queueType, Json payload)
{
    std::vector<SyncedItem> items;
    items.push_back(SyncedItem{std::move(entityUuid), std::move(queueType), std::move(payload)});
    co_await syncItemsSynced(std::move(items));
}

QCoro::Task<> TiravendNotificationCoordinator::syncItemsSynced(std::vector<SyncedItem> items)
{
    std::vector<Notice> notices;
    for (SyncedItem& item : items) {
        // Each item is worded in its own try block, so a payload that cannot be worded loses just
        // its own notice and the others still go out in one batch.
        try {
            const QString type = normalizeType(item.queueType);
            const SyncMessage message = messageForSyncedItem(type, item.payload);
            Json meta = {{"item_type", toStd(type)}};
            if (!item.entityUuid.isEmpty())
                meta["entity_uuid"] = toStd(item.entityUuid);
            // The fields are given by position: title, body, type, category, route, meta. A queue
            // type "vente" yields category "sync_sale", route "/pos" and a desktop notice.
            notices.push_back(Notice{NotificationInput{message.title, message.body, QStringLiteral("success"),
                                                       QStringLiteral("sync_") + type, routeFor(type), std::move(meta)},
                                     wantsDesktop(type)});
        } catch (...) { // printSwallowed warns with the error
            printSwallowed("NOTIFICATION_MESSAGE_FAILED:");
        }
    }
    co_await emitNotices(std::move(notices));
}

QCoro::Task<> TiravendNotificationCoordinator::syncPartial(qint64 remaining)
{
    // A remaining of 0 or less also gets the singular text; nothing here checks that something
    // remains, so that is up to the caller.
    NotificationInput notice{QStringLiteral("Synchronisation partielle"),
                             remaining > 1 ? QStringLiteral("Certaines operations restent en attente. TiraVend va les "
                                                            "renvoyer automatiquement.")
                                           : QStringLiteral("Une operation reste en attente. TiraVend va la renvoyer "
                                                            "automatiquement."),
                             QStringLiteral("warning"),
                             QStringLiteral("sync_partial"),
                             QStringLiteral("/notifications"),
                             Json{{"remaining", remaining}}};
    co_await emitNotice(std::move(notice), false);
}

QCoro::Task<> TiravendNotificationCoordinator::aiReply(QString conversationUuid, QString answer)
{
    // The answer is clipped before it is quoted, so this cut cannot remove the closing quote. A
    // blank answer gets a fixed sentence instead of empty quotes.
    NotificationInput notice{QStringLiteral("Surabel a repondu"),
                             answer.trimmed().isEmpty() ? QStringLiteral("Votre reponse IA est disponible.")
                                                        : quoted(clipText(answer, kMaxAnswerLength)),
                             QStringLiteral("success"),
                             QStringLiteral("ai_reply"),
                             QStringLiteral("/assistant-ia?conversation=") + conversationUuid,
                             Json::object()};
    co_await emitNotice(std::move(notice), true);
}

QCoro::Task<> TiravendNotificationCoordinator::aiQueued()
{
    // Goes to the in-app list without a desktop notice; the category "ai_queued" keeps it apart
    // from "ai_reply".
    NotificationInput notice{QStringLiteral("Message Surabel en attente"),
                             QStringLiteral("Votre question est enregistree. Surabel repondra quand la connexion revient."),
                             QStringLiteral("warning"),
                             QStringLiteral("ai_queued"),
                             QStringLiteral("/assistant-ia"),
                             Json::object()};
    co_await emitNotice(std::move(notice), false);
}
