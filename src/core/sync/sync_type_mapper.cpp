/*
 * Maps a free spelling of a record kind to its singular sync type by exact lookup in a constant
 * table, then retries with trailing "s" letters removed. The table is tried before the first
 * removal, so listed plurals match directly and the removal serves unlisted spellings.
 */
#include "core/sync/sync_type_mapper.h"

#include <array>
#include <initializer_list>

namespace {

struct TypeWords {
    const char* type;
    std::initializer_list<const char*> words;
};

// Searched row by row in this order.
const std::array<TypeWords, 11> kTypeWords = {{
    {"product", {"products", "product", "produits", "produit"}},
    {"client", {"clients", "client"}},
    {"caisse", {"caisses", "caisse"}},
    {"sale", {"sales", "sale", "factures", "facture"}},
    {"stock_movement",
     {"stock", "stocks", "stock_movements", "stock_movement", "stock_mouvements", "stock_mouvement"}},
    {"caisse_movement",
     {"caisse_movements", "caisse_mouvement", "cash_movements", "cash_movement", "caisse_movement"}},
    {"depense", {"depenses", "depense", "expenses", "expense"}},
    {"depense_category",
     {"depense_categories", "depense_category", "depense-categories", "depense_categorie", "expense_categories",
      "expense_category"}},
    {"payment", {"paiements", "paiement", "payments", "payment"}},
    {"ai_conversation", {"ai_conversations", "ai_conversation"}},
    {"ai_message", {"ai_messages", "ai_message"}},
}};

std::optional<QString> typeOfWord(const QString& word)
{
    for (const auto& row : kTypeWords) {
        for (const char* known : row.words) {
            if (word == QLatin1String(known))
                return QString::fromLatin1(row.type);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> normalizeSyncType(const QString& word)
{
    QString text = word.toLower().trimmed();
    // Each round returns or shortens the text by at least one character, so the loop ends.
    // "clientss" becomes "clients" and gives "client"; "boxes" becomes "boxe", which has no "s"
    // left to drop, and gives none. An empty word stops in the first round.
    while (true) {
        if (auto type = typeOfWord(text))
            return type;
        if (!text.endsWith(QLatin1Char('s')))
            return std::nullopt;
        // Dropping the "s" may uncover blanks ("stock s"); they go as on the first pass.
        text.chop(1);
        text = text.trimmed();
    }
}
