#pragma once

#include <QString>

// The resource (plural table name of local_entities) under which records of a
// queue type are filed. One table for every place that turns a type into a
// resource, so that no writer files records under a name no reader queries.
// The type is compared trimmed and lower-cased; "" gives "". Known types map
// through the table ("depense_category" → "depense_categories", "cash_movement"
// and "caisse_movement" → "caisse_movements"); another type ending in "s" is
// already plural and is kept; any other type gets "s" appended.
QString resourceForType(const QString& type);

// The resource name that a caller's spelling stands for: singular, French and
// plural spellings fold to the plural table name ("produit" → "products",
// "facture" → "sales", "cash_movement" → "caisse_movements"); any other name,
// letter case included, comes back unchanged.
QString normalizeResourceName(const QString& resource);
