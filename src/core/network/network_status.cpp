/*
 * Turns a level into text by looking its name up in a fixed table.
 */
#include "core/network/network_status.h"

#include "core/utils/lookup_table.h"

namespace {

// A new level needs its own row here, with the array size raised from 4.
constexpr std::array<std::pair<NetworkStatus, const char*>, 4> kNames = {{
    {NetworkStatus::none, "none"},
    {NetworkStatus::local, "local"},
    {NetworkStatus::internet, "internet"},
    {NetworkStatus::backend, "backend"},
}};

} // namespace

QString networkStatusText(NetworkStatus status)
{
    return QStringLiteral("NetworkStatus.") + QLatin1String(lookup(kNames, status, ""));
}
