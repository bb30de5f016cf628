#pragma once

#include "core/utils/json.h"
#include "models/sync_bookkeeping.h"

#include <cstdint>
#include <optional>
#include <string>

// One expense paid by the business, read from a flat local payload or from a
// server answer with nested `categorie` and `caisse` maps. Dates and times
// stay texts as received.
struct Depense : SyncBookkeeping {
    std::int64_t id = 0;
    std::optional<std::string> depenseUuid;
    std::optional<std::string> depenseCategorieUuid;
    std::optional<std::int64_t> depenseCategorieId;
    std::optional<std::string> categorieNom;
    std::optional<std::string> caisseUuid;
    std::optional<std::int64_t> caisseId;
    std::optional<std::string> caisseNom;
    std::string reference;
    std::string dateDepense;
    std::string montant = "0";
    std::optional<std::string> beneficiaire;
    // "BROUILLON", "VALIDEE" or "ANNULEE"; the expense service moves it.
    std::string statut = "BROUILLON";
    std::string motif;
    std::optional<std::string> pieceJustificative;

    // Never throws: every unreadable value falls back to its default.
    static Depense fromJson(const Json& map);
    // The payload of a changed expense; keys whose value is null are left out.
    Json toJson() const;

    // Replaces the display names that are given, keeps the others.
    Depense copyWith(const std::optional<std::string>& newCaisseNom,
                     const std::optional<std::string>& newCategorieNom) const;
};
