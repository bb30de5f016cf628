#pragma once

#include "models/caisse.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The cash register the point of sale works with, kept across restarts
// (only its UUID is stored, under "pos_selected_caisse_uuid").
class PosSession {
public:
    using CaisseSource = std::function<QCoro::Task<std::vector<Caisse>>()>;

    // The cash register repository plugs its local register list in here.
    static void setCaisseSource(CaisseSource source);

    // Restores the selection; never throws.
    static QCoro::Task<> init();
    // Nothing selected when given nothing.
    static QCoro::Task<> setCaisseAsync(std::optional<Caisse> caisse);
    static QCoro::Task<> clearAsync();

    static const std::optional<Caisse>& caisse();
    static const std::optional<QString>& persistedCaisseUuid();
    static bool isInitializing();
    // Throws "CAISSE_NOT_SET" when no usable UUID is known.
    static QString caisseUuid();

    static QCoro::Task<> _persistSelection(std::optional<Caisse> caisse);
};
