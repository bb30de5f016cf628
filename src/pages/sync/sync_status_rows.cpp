/*
 * Turns the raw fields of a queue row into what the card shows: French name, icon, status label,
 * colour, explanation and short date. It keeps no state beyond a constant rule table. Texts used
 * for matching are lower-cased as they are read, then searched for known words, so the order of
 * the tests decides when several words fit. Unknown values fall back to a general wording, so a
 * new status or resource still gets a card.
 */
#include "pages/sync/sync_status_rows.h"

#include <QDateTime>

#include <algorithm>

namespace SyncStatusRows {

namespace {

QString status(const Json& row)
{
    return text(row, "status");
}

// "type" wins and "resource" is used when it is empty. Lower case is needed because the words in
// the rule table are lower case.
QString kindText(const Json& row)
{
    QString kind = text(row, "type");
    if (kind.isEmpty())
        kind = text(row, "resource");
    return kind.toLower();
}

struct ResourceRule {
    std::initializer_list<const char*> words;
    const char* name;
    LineIcon icon;
};

// Returns an entry of the static table, which stays valid, or nullptr when no word fits; callers
// supply the default.
const ResourceRule* resourceRule(const Json& row)
{
    // The first match wins, so a narrow word must precede a wider one: "depense_category" also
    // contains "depense" and would be named "Depense" if those two rules changed places. Likewise
    // "stock_product" gives "Produit".
    static const ResourceRule rules[] = {
        {{"sale"}, "Vente", LineIcon::pointOfSale},
        {{"product", "produit"}, "Produit", LineIcon::box},
        {{"stock"}, "Stock", LineIcon::swapArrows},
        {{"depense_category", "depense_categorie"}, "Categorie depense", LineIcon::category},
        {{"depense"}, "Depense", LineIcon::receipt},
        {{"caisse", "cash"}, "Caisse", LineIcon::wallet},
        {{"client"}, "Client", LineIcon::person},
    };
    const QString kind = kindText(row);
    for (const ResourceRule& rule : rules) {
        if (containsAny(kind, rule.words))
            return &rule;
    }
    return nullptr;
}

} // namespace

// The search is case-sensitive, so `text` must already be lower case. An empty word list gives
// false.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&text](const char* word) { return text.contains(QLatin1String(word)); });
}

QString errorText(const Json& row)
{
    QString error = text(row, "last_error");
    if (error.isEmpty())
        error = text(row, "error");
    return error.toLower();
}

// Any status not named here, an empty one included, reads "A envoyer".
QString statusLabel(const QString& status)
{
    if (isProblem(status))
        return QStringLiteral("A verifier");
    if (status == QLatin1String("waiting_dependency") || status == QLatin1String("retry_waiting"))
        return QStringLiteral("En attente");
    if (status == QLatin1String("processing"))
        return QStringLiteral("Envoi en cours");
    if (status == QLatin1String("synced"))
        return QStringLiteral("Envoyee");
    return QStringLiteral("A envoyer");
}

// "processing" has no colour of its own and shares the blue of rows still to send. The four
// colours equal those of the metric cards, so change them together.
QColor statusColor(const QString& status)
{
    if (isProblem(status))
        return QColor(0xDC, 0x26, 0x26);
    if (status == QLatin1String("waiting_dependency") || status == QLatin1String("retry_waiting"))
        return QColor(0xF5, 0x9E, 0x0B);
    if (status == QLatin1String("synced"))
        return QColor(0x1E, 0x8E, 0x3E);
    return QColor(0x25, 0x63, 0xEB);
}

bool hasRetry(const QString& status)
{
    return isProblem(status) || status == QLatin1String("waiting_dependency");
}

QString resourceName(const Json& row)
{
    const ResourceRule* rule = resourceRule(row);
    return rule != nullptr ? QString::fromLatin1(rule->name) : QStringLiteral("Donnee locale");
}

LineIcon resourceIcon(const Json& row)
{
    const ResourceRule* rule = resourceRule(row);
    return rule != nullptr ? rule->icon : LineIcon::cloudUpload;
}

// The raw error picks a sentence but is not shown itself. Among problem rows the known markers are
// tested before the general case: "ACK_LOCAL missing" is lower-cased and gets the "remise en
// attente" sentence, while an unknown error gets the advice to repair.
QString explanation(const Json& row)
{
    const QString state = status(row);
    const QString error = errorText(row);
    if (state == QLatin1String("waiting_dependency"))
        return waitingExplanation(error);
    if (isProblem(state)) {
        if (error.contains(QLatin1String("waiting_explicit_server_ack")))
            return QStringLiteral("Le serveur na pas encore confirme cette donnee. Elle sera renvoyee.");
        if (containsAny(error, {"local_sync_reset", "ack_local"}))
            return QStringLiteral("Cette donnee navait pas de confirmation serveur. Elle a ete remise en attente.");
        // An error made of spaces counts as no error.
        if (!error.trimmed().isEmpty())
            return QStringLiteral("Cette donnee na pas ete acceptee. Utilisez  Verifier et reparer .");
        return QStringLiteral("Cette donnee necessite une verification ou un nouvel essai.");
    }
    if (state == QLatin1String("processing"))
        return QStringLiteral("Envoi en cours.");
    if (state == QLatin1String("synced"))
        return QStringLiteral("Cette donnee a ete confirmee par le serveur.");
    // The resource name goes in lower case between the parentheses, so a "sale" row ends in
    // "(vente).".
    return QStringLiteral("Cette donnee sera envoyee des que possible (") + resourceName(row).toLower()
           + QStringLiteral(").");
}

// Expects the lower-cased text from errorText(). An error naming both "produit" and "caisse" gets
// the product sentence, as that test comes first.
QString waitingExplanation(const QString& error)
{
    if (containsAny(error, {"product", "produit"}))
        return QStringLiteral("Attend que le produit lie soit envoye.");
    if (error.contains(QLatin1String("caisse")))
        return QStringLiteral("Attend que la caisse liee soit envoyee.");
    if (error.contains(QLatin1String("depense")))
        return QStringLiteral("Attend une donnee liee a la depense.");
    return QStringLiteral("Attend une donnee liee avant lenvoi.");
}

QString shortDate(const QString& text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(text, Qt::ISODate);
    // Text that cannot be parsed is shown unchanged rather than hidden. A valid stamp of 5 March
    // at 14:07 becomes "05/03 14:07".
    if (!moment.isValid())
        return text;
    // The stamp's own fields: a UTC stamp shows its UTC time.
    return moment.toString(QStringLiteral("dd/MM HH:mm"));
}

} // namespace SyncStatusRows
