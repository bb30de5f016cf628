#pragma once

#include <array>
#include <cstddef>

// Which lists are shown from the device because the server's list could not
// be read (no answer, a refusal, an unreadable answer). Each list service
// records the outcome of its server read; a screen showing that list then
// says so quietly ("Données locales"), never with an error. A read that never
// asks the server (offline, guest) records no failure: the connection pill
// already says why.
class LocalListState final {
public:
    enum class List { produits, clients, caisses, depenses, count };

    static LocalListState& instance();

    void record(List list, bool serverFailed) { m_failed[index(list)] = serverFailed; }
    bool serverFailed(List list) const { return m_failed[index(list)]; }

private:
    static std::size_t index(List list) { return static_cast<std::size_t>(list); }

    std::array<bool, static_cast<std::size_t>(List::count)> m_failed{};
};
