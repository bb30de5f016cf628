#pragma once

#include <QString>

#include <functional>

// Who writes: the tenant and device ids stamped on the rows a write creates.
// The session installs the source; the database only reads it, so the storage
// layer never reaches up into the session.
struct WriterIdentity {
    QString tenantId;
    QString deviceId;

    using Source = std::function<WriterIdentity()>;

    // Replaces the source; an empty one makes both ids "".
    static void setSource(Source source);
    // What the source says now; both ids "" when none is set.
    static WriterIdentity current();
};
