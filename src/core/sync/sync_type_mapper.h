#pragma once

#include <QString>

#include <optional>

// The singular sync type under which a record kind travels in the queue and on
// the wire ("product", "client", "caisse", "sale", "stock_movement",
// "caisse_movement", "depense", "depense_category", "payment",
// "ai_conversation", "ai_message"). The word is lower-cased and trimmed, then
// looked up among the French and English, singular and plural forms the
// writers use; a word that matches nothing loses one trailing "s" at a time
// until it does. None when nothing matches (a null or empty word included).
std::optional<QString> normalizeSyncType(const QString& word);
