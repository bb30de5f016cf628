#pragma once

#include "core/sync/data_changed_broadcast.h"

// The former name of the data-changed broadcast, for the pull's files until they use the new one.
using TrcDebouncedSyncController = DataChangedBroadcast;
