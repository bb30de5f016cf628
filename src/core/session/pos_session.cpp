/*
 * Holds the selected cash register in memory and mirrors its UUID in the preferences. init() reads
 * the UUID back and looks the full record up through the source given to setCaisseSource(), which
 * therefore has to be set first for a record to be found. Until then, or when the lookup fails,
 * the bare UUID stands in for the record, and caisseUuid() answers from whichever of the two is
 * known.
 */
#include "core/session/pos_session.h"

#include "core/platform/preferences_store.h"
#include "core/utils/singleton_registry.h"

#include <QDebug>

#include <stdexcept>

namespace {

const QString kSelectedKey = QStringLiteral("pos_selected_caisse_uuid");

struct PosState {
    std::optional<Caisse> caisse;
    // Filled by init() when a UUID is stored, and emptied again once the matching register is
    // found.
    std::optional<QString> persistedCaisseUuid;
    bool isInitializing = false;
    PosSession::CaisseSource source;
};

PosState& posState()
{
    return processInstance<PosState>();
}

QString uuidOf(const Caisse& caisse)
{
    // An absent UUID becomes an empty string, which callers treat as no UUID.
    return caisse.caisseUuid ? toQt(*caisse.caisseUuid) : QString();
}

} // namespace

void PosSession::setCaisseSource(CaisseSource source)
{
    posState().source = std::move(source);
}

const std::optional<Caisse>& PosSession::caisse()
{
    return posState().caisse;
}

const std::optional<QString>& PosSession::persistedCaisseUuid()
{
    return posState().persistedCaisseUuid;
}

bool PosSession::isInitializing()
{
    return posState().isInitializing;
}

QCoro::Task<> PosSession::init()
{
    auto& s = posState();
    s.isInitializing = true;
    try {
        const QString stored = PreferencesStore::instance().getString(kSelectedKey).value_or(QString());
        if (stored.isEmpty()) {
            s.caisse.reset();
            s.persistedCaisseUuid.reset();
            // An empty stored value is handled like a missing one: both forms of the selection are
            // dropped.
            qInfo().noquote() << "PosSession.init: no persisted caisse_uuid found, runtime cleared";
        } else if (s.caisse && !uuidOf(*s.caisse).isEmpty() && uuidOf(*s.caisse) == stored) {
            qInfo().noquote() << "PosSession.init: session already present uuid=" + stored + ", skipping init";
        } else {
            s.caisse.reset();
            // Set before the source is awaited, so caisseUuid() already answers during the lookup
            // and still does if it fails or finds nothing.
            s.persistedCaisseUuid = stored;
            try {
                std::vector<Caisse> registers;
                // Without a source the list stays empty, which leads to the UUID-only state below.
                if (s.source)
                    registers = co_await s.source();
                const auto found = std::find_if(registers.begin(), registers.end(),
                                                [&](const Caisse& c) { return uuidOf(c) == stored; });
                if (found != registers.end()) {
                    s.caisse = *found;
                    // The full record now carries the UUID, so the fallback is no longer needed.
                    s.persistedCaisseUuid.reset();
                    qInfo().noquote() << QStringLiteral("PosSession.init: restored caisse id=%1 uuid=%2").arg(found->id).arg(stored);
                } else {
                    qInfo().noquote() << "PosSession.init: no local caisse found for uuid=" + stored + "  keeping uuid-only state";
                }
            } catch (const std::exception& error) {
                // The stored preference and the UUID-only state are kept, so a later init() can
                // try the lookup again.
                qWarning().noquote() << "PosSession.init: failed to restore from repo:" << error.what();
            }
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "PosSession.init error:" << error.what();
    }
    // Reached after a handled error too, so the flag does not stay set when the restore fails.
    s.isInitializing = false;
}

QCoro::Task<> PosSession::setCaisseAsync(std::optional<Caisse> caisse)
{
    // Passing nothing leaves the current selection and the stored UUID as they are; clearAsync()
    // is the way to drop them.
    if (!caisse)
        co_return;
    // Memory is updated before the preference is written, so caisse() returns the new register at
    // once.
    posState().caisse = caisse;
    co_await _persistSelection(std::move(caisse));
}

QCoro::Task<> PosSession::clearAsync()
{
    posState().caisse.reset();
    posState().persistedCaisseUuid.reset();
    co_await _persistSelection(std::nullopt);
}

QString PosSession::caisseUuid()
{
    const auto& s = posState();
    std::optional<QString> uuid;
    if (s.caisse && s.caisse->caisseUuid)
        uuid = toQt(*s.caisse->caisseUuid);
    else
        uuid = s.persistedCaisseUuid;
    // An empty UUID is refused like a missing one, so callers never receive an empty string.
    if (!uuid || uuid->isEmpty())
        throw std::runtime_error("CAISSE_NOT_SET");
    return *uuid;
}

QCoro::Task<> PosSession::_persistSelection(std::optional<Caisse> caisse)
{
    auto& prefs = PreferencesStore::instance();
    if (!caisse) {
        prefs.remove(kSelectedKey);
        qInfo().noquote() << "PosSession: cleared persisted selection";
    } else if (const QString uuid = uuidOf(*caisse); !uuid.isEmpty()) {
        prefs.setString(kSelectedKey, uuid);
        qInfo().noquote() << "PosSession: persisted caisse_uuid=" + uuid;
    } else {
        // A register without a UUID cannot be found again by init(), so the key is removed rather
        // than left pointing at the previous register.
        prefs.remove(kSelectedKey);
        qInfo().noquote() << "PosSession: removed persisted caisse_uuid";
    }
    co_return;
}
