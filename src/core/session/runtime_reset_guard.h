#pragma once

#include <QString>

#include <optional>

// Marks running resets (they nest) so the stock computation and the cache
// warm-up skip their work meanwhile.
class RuntimeResetGuard {
public:
    static int depth();
    static std::optional<QString> reason();
    static bool inProgress() { return depth() > 0; }

    static void enter(const QString& reason);
    static void leave();
};

// Enters on construction, leaves on destruction, whatever happens in between.
class RuntimeResetScope {
public:
    explicit RuntimeResetScope(const QString& reason) { RuntimeResetGuard::enter(reason); }
    ~RuntimeResetScope() { RuntimeResetGuard::leave(); }
    RuntimeResetScope(const RuntimeResetScope&) = delete;
    RuntimeResetScope& operator=(const RuntimeResetScope&) = delete;
};
