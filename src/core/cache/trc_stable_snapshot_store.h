#pragma once

#include "core/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <string>

// Page snapshots keyed by the caller and tied to a per-resource fingerprint of
// the local entity table: a snapshot reads back only while the records it was
// built from are unchanged. Its only state is the last fingerprint of each
// resource list, kept while no record is written; every operation keeps its
// errors to itself except the preference fallback of `fingerprintForResources`.
class TrcStableSnapshotStore final {
public:
    // A snapshot confirmed by the server longer ago than this is checked again.
    static constexpr std::chrono::seconds kRemoteVerifyDelay{300};

    TrcStableSnapshotStore() = default;
    static TrcStableSnapshotStore& instance();

    // Prepares the snapshot table; never fails.
    QCoro::Task<> ensureReady();
    // Replaces the row of `key`. `confirmed` stamps the server verification
    // time; otherwise the stored one is kept. Never fails.
    QCoro::Task<> writeJson(QString fingerprint, QString key, Json payload, bool confirmed, QString source);
    // The same with the payload already encoded (large payloads are encoded
    // off the user-interface thread).
    QCoro::Task<> writeJsonText(QString fingerprint, QString key, std::string payloadText, bool confirmed,
                                QString source);
    // The payload object of `key` when it was written under `fingerprint`.
    QCoro::Task<std::optional<Json>> readJson(QString fingerprint, QString key);
    // The stored payload text of `key` under `fingerprint` when not empty,
    // undecoded, for callers that decode large payloads off the user-interface thread.
    QCoro::Task<std::optional<std::string>> readJsonText(QString fingerprint, QString key);
    // Text that changes with the count, pending count, version sum or latest
    // update of any named resource. When the database fails it is built from
    // the list caches in preferences; a non-text cache preference throws then.
    // Counting every row takes a while on a large file, so the text read from
    // the database is reused until a record is written.
    QCoro::Task<QString> fingerprintForResources(QStringList resources);
    // True when `key` has no snapshot or was confirmed (else generated)
    // kRemoteVerifyDelay or more ago, or on any error.
    QCoro::Task<bool> shouldVerifyRemote(QString key);
    // Deletes every snapshot whose key begins with `prefix` (letter case
    // counts); never fails.
    QCoro::Task<> invalidateByPrefix(QString prefix);

private:
    struct KnownFingerprint {
        quint64 writeVersion = 0;
        QString text;
    };
    // By the normalised resource names, joined.
    std::map<QString, KnownFingerprint> m_known;
};
