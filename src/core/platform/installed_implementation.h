#pragma once

#include "core/utils/singleton_registry.h"

#include <memory>
#include <stdexcept>

// The one implementation of a platform interface, as the user interface
// installs it at start-up (the core library has no widgets) and tests replace
// it; kept until the process's singletons are torn down. The interface
// derives from InstalledImplementation<Interface> and names, as
// `kUnavailable`, the error that installed() throws while none is installed.
template <typename Interface>
class InstalledImplementation {
public:
    // The installed implementation; throws std::runtime_error with
    // Interface::kUnavailable when none is installed.
    static Interface& installed()
    {
        const std::unique_ptr<Interface>& implementation = slot().implementation;
        if (!implementation)
            throw std::runtime_error(Interface::kUnavailable);
        return *implementation;
    }

    // Replaces the installed implementation (owned from then on).
    static void install(std::unique_ptr<Interface> implementation)
    {
        slot().implementation = std::move(implementation);
    }

private:
    struct Slot {
        std::unique_ptr<Interface> implementation;
    };

    static Slot& slot() { return processInstance<Slot>(); }
};
