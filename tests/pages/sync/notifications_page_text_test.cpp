/*
 * Checks the functions that turn the JSON of a notice or queue item into French wording, a short
 * date, an integer, an icon or a colour. They are called directly with records built in place, so
 * no page, database or event loop takes part. Most tests are tables of record and expected result,
 * and several rows match more than one rule on purpose, so a change in rule order fails with the
 * record printed.
 */
#include "pages/sync/notifications_page_text.h"

#include <gtest/gtest.h>

// The first matching rule of the title table wins; assistant notices read as the user knows them.
TEST(NotificationsPageTextTest, Titles)
{
    // The event can decide when the title says nothing, as with "x" and SALE_SYNCED. A title that
    // no rule matches goes through the word replacements and keeps its outer spaces, while one
    // made of spaces alone counts as empty and gives "Message". For assistant notices the type or
    // the event can set the title, but the wordings already in final form pass unchanged.
    const std::pair<Json, const char*> cases[] = {
        {Json{{"title", "Vente synchronisee"}, {"type", "success"}}, "Vente synchronisee"},
        {Json{{"title", "Nouvelle vente"}, {"type", "info"}}, "Vente enregistree"},
        {Json{{"title", "x"}, {"event", "SALE_SYNCED"}}, "Vente synchronisee"},
        {Json{{"title", "Stock du produit"}}, "Stock mis a jour"},
        {Json{{"title", "Produit ajoute"}}, "Produit enregistre"},
        {Json{{"title", "Donnee envoyee"}, {"type", "info"}}, "Donnee envoyee"},
        {Json{{"title", "Erreur de synchronisation"}, {"type", "error"}}, "Action a verifier"},
        {Json{{"title", "Echec"}, {"type", "failed"}}, "Action a verifier"},
        {Json{{"title", "  Bienvenue sur sync_queue  "}, {"type", "info"}}, "  Bienvenue sur donnees locales  "},
        {Json{{"title", "   "}, {"type", "info"}}, "Message"},
        {Json::object(), "Message"},
        {Json{{"title", "Surabel a repondu"}, {"type", "ai_reply"}}, "Surabel a repondu"},
        {Json{{"title", "Question"}, {"type", "ai_queued"}}, "Message Surabel en attente"},
        {Json{{"title", "Message Surabel en attente"}, {"type", "info"}}, "Message Surabel en attente"},
        {Json{{"title", "Message Surabel envoye"}, {"type", "success"}}, "Message Surabel envoye"},
        {Json{{"title", "Surabel"}, {"type", "info"}, {"event", "ai_reply"}}, "Surabel a repondu"},
    };
    for (const auto& [record, title] : cases)
        EXPECT_EQ(NotificationsPageText::_friendlyNotificationTitle(record), title) << record.dump();
}

// The body, else the message, cleaned; an empty one reads "Information enregistree.".
TEST(NotificationsPageTextTest, Bodies)
{
    // The body wins although a message is present, and both technical words in it are replaced.
    EXPECT_EQ(NotificationsPageText::_friendlyNotificationBody(Json{{"body", "uuid du payload"}, {"message", "m"}}), "reference du detail");
    EXPECT_EQ(NotificationsPageText::_friendlyNotificationBody(Json{{"message", "Hors ligne"}}), "Hors ligne");
    // Spaces alone count as empty, so the fixed sentence is used and not the blank text.
    EXPECT_EQ(NotificationsPageText::_friendlyNotificationBody(Json{{"body", "  "}}), "Information enregistree.");
    EXPECT_EQ(NotificationsPageText::_friendlyNotificationBody(Json::object()), "Information enregistree.");
}

// Seven replacements in order (an earlier one can feed a later one), then 140 characters and "...".
TEST(NotificationsPageTextTest, CleanText)
{
    // Holds one sample of each of the seven replaced terms, in order.
    EXPECT_EQ(NotificationsPageText::_cleanText("sync_queue sync count sync_item_success sync_item_failed DatabaseException payload uuid"),
              "donnees locales donnees donnee envoyee donnee a verifier Base locale indisponible detail reference");
    // Matching is case-sensitive, so neither word is replaced.
    EXPECT_EQ(NotificationsPageText::_cleanText("SYNC_QUEUE Payload"), "SYNC_QUEUE Payload");
    // Exactly 140 characters pass whole. At 141 the first 140 are kept and the dots come on top,
    // which makes 143.
    const QString exact(140, QLatin1Char('a'));
    EXPECT_EQ(NotificationsPageText::_cleanText(exact), exact);
    EXPECT_EQ(NotificationsPageText::_cleanText(exact + "b"), exact + "...");
    // "uuid" grows to "reference" before the cut.
    EXPECT_EQ(NotificationsPageText::_cleanText(QString(135, QLatin1Char('a')) + "uuid"), QString(135, QLatin1Char('a')) + "refer...");
}

// The stamp's own fields, `time` before `created_at`; unparsable text unchanged.
TEST(NotificationsPageTextTest, ShortDate)
{
    EXPECT_EQ(NotificationsPageText::_shortDate(Json{{"time", "2026-03-05T14:07:00.000Z"}, {"created_at", "2020-01-01T00:00:00Z"}}),
              "05/03 14:07");
    // The offset is not applied: 14:07 stays 14:07 with +05:00 just as with Z, so the result does
    // not depend on the zone of the machine.
    EXPECT_EQ(NotificationsPageText::_shortDate(Json{{"created_at", "2026-03-05T14:07:00+05:00"}}), "05/03 14:07");
    EXPECT_EQ(NotificationsPageText::_shortDate(Json{{"time", "bientot"}}), "bientot");
    // Without a stamp the result is an empty text, not a placeholder.
    EXPECT_EQ(NotificationsPageText::_shortDate(Json::object()), "");
}

// Integers as they are, other numbers truncated, texts parsed, the rest 0.
TEST(NotificationsPageTextTest, ToInt)
{
    EXPECT_EQ(NotificationsPageText::_toInt(Json(7)), 7);
    // Cut, not rounded: 7.9 gives 7 and not 8.
    EXPECT_EQ(NotificationsPageText::_toInt(Json(7.9)), 7);
    EXPECT_EQ(NotificationsPageText::_toInt(Json(" 12 ")), 12);
    // A text has to be a whole number once its outer spaces are gone. "12.5" is therefore 0,
    // although a real number with a fraction would be truncated.
    EXPECT_EQ(NotificationsPageText::_toInt(Json("12.5")), 0);
    EXPECT_EQ(NotificationsPageText::_toInt(Json("abc")), 0);
    EXPECT_EQ(NotificationsPageText::_toInt(Json(nullptr)), 0);
    EXPECT_EQ(NotificationsPageText::_toInt(Json::array()), 0);
}

// What a queue item waits for.
TEST(NotificationsPageTextTest, DataMessages)
{
    // The status decides first. For a waiting item, a word in `last_error`, or in `error` when
    // that is absent, then names what it waits for, and without such a word the general sentence
    // is used. The blocked row mentions "product" and still gets the retry sentence, since its
    // error text plays no part.
    const std::pair<Json, const char*> cases[] = {
        {Json{{"status", "waiting_dependency"}, {"last_error", "Produit manquant"}}, "Attend que le produit lie soit envoye."},
        {Json{{"status", "waiting_dependency"}, {"error", "caisse"}}, "Attend que la caisse liee soit envoyee."},
        {Json{{"status", "waiting_dependency"}, {"last_error", "depense"}}, "Attend une donnee liee a la depense."},
        {Json{{"status", "waiting_dependency"}}, "Attend une donnee liee avant lenvoi."},
        {Json{{"status", "blocked"}, {"last_error", "product"}}, "Cette donnee necessite un nouvel essai."},
        {Json{{"status", "processing"}}, "Envoi en cours."},
        {Json{{"status", "pending"}}, "Sera envoyee automatiquement des que possible."},
    };
    for (const auto& [item, message] : cases)
        EXPECT_EQ(NotificationsPageText::_friendlyDataMessage(item), message) << item.dump();
}

// Icons and colours read `type` and `title`; the first match wins.
TEST(NotificationsPageTextTest, IconsAndColours)
{
    const QColor red(0xDC, 0x26, 0x26), violet(0x7C, 0x3A, 0xED), amber(0xF5, 0x9E, 0x0B), green(0x1E, 0x8E, 0x3E),
        blue(0x25, 0x63, 0xEB);
    struct Case {
        Json record;
        LineIcon icon;
        QColor colour;
    };
    // Icon and colour are chosen separately. "Stock bas" takes its box from the title and its
    // amber from the warning type, while an error type beats "Vente" for both. In "Message Surabel
    // en attente" the assistant's name wins over the waiting words, so it is violet and not amber.
    // An empty record falls to the blue bell.
    const Case cases[] = {
        {Json{{"type", "error"}, {"title", "Vente"}}, LineIcon::errorOutline, red},
        {Json{{"type", "ai_reply"}, {"title", "Surabel a repondu"}}, LineIcon::robot, violet},
        {Json{{"type", "warning"}, {"title", "Stock bas"}}, LineIcon::box, amber},
        {Json{{"type", "success"}, {"title", "Vente synchronisee"}}, LineIcon::pointOfSale, green},
        {Json{{"type", "info"}, {"title", "Message Surabel en attente"}}, LineIcon::robot, violet},
        {Json{{"type", "info"}, {"title", "Donnee envoyee"}}, LineIcon::checkCircle, green},
        {Json{{"type", "info"}, {"title", "En attente de connexion"}}, LineIcon::bell, amber},
        {Json::object(), LineIcon::bell, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.dump());
        EXPECT_EQ(NotificationsPageText::notificationIcon(c.record), c.icon);
        EXPECT_EQ(NotificationsPageText::notificationColor(c.record), c.colour);
    }
}

// Queue item kinds; expenses keep the upload icon.
TEST(NotificationsPageTextTest, ItemKinds)
{
    EXPECT_EQ(NotificationsPageText::itemKind(Json{{"type", "sale"}}), "Vente");
    EXPECT_EQ(NotificationsPageText::itemIcon(Json{{"type", "sale"}}), LineIcon::pointOfSale);
    // This type begins with "depense" too, so it must be told apart from a plain expense to get
    // its own name.
    EXPECT_EQ(NotificationsPageText::itemKind(Json{{"type", "depense_category"}}), "Categorie depense");
    EXPECT_EQ(NotificationsPageText::itemIcon(Json{{"type", "depense_category"}}), LineIcon::cloudUpload);
    EXPECT_EQ(NotificationsPageText::itemIcon(Json{{"type", "depense"}}), LineIcon::cloudUpload);
    // Without a `type` the `resource` is read, and its plural form maps to the singular label.
    EXPECT_EQ(NotificationsPageText::itemKind(Json{{"resource", "clients"}}), "Client");
    // A type with no label of its own falls back to the general one.
    EXPECT_EQ(NotificationsPageText::itemKind(Json{{"type", "ai_message"}}), "Donnee locale");
}
