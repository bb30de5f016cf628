#include "core/cache/list_notifier.h"
