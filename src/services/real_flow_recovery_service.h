#pragma once

#include "core/utils/json.h"
#include "services/real_flow_recovery_result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

// After a sign-in with a server account: leaves demo and guest state, refreshes
// the account's status, opens the user's database, pulls the server's data
// through the sync engine (once more from the start when the first pull brought
// nothing), refreshes caches and screens and reports a French outcome. Every
// step writes a diagnostic event. No state between calls.
class RealFlowRecoveryService final {
    Q_DISABLE_COPY_MOVE(RealFlowRecoveryService)

public:
    static constexpr const char* kNotLinkedMessage = "Compte local non lie a Core.";
    static constexpr const char* kOfflineMessage = "Hors connexion. Les donnees locales reelles sont affichees.";
    static constexpr const char* kNothingFoundMessage = "Aucune donnee reelle recuperee pour le moment.";
    static constexpr const char* kRefreshedMessage = "Vos donnees ont ete actualisees.";
    static constexpr const char* kFailureMessage = "Impossible de recuperer vos donnees pour le moment.";
    static constexpr const char* kAccountStatusPath = "/tiravend/account/status";
    static constexpr const char* kFollowUpReasonPrefix = "real_flow_recovery_follow_up_";

    RealFlowRecoveryService() = default;
    static RealFlowRecoveryService& instance();

    // Never fails: every failure ends in the failure outcome.
    QCoro::Task<RealFlowRecoveryResult> recoverRealData(bool retryWhenEmpty, QString reason, bool notifyUser = false);

    // The twelve resources counted before and after, in the order of the counts map.
    static const QStringList& countedResources();
    // The pull cursor keys removed before the full retry.
    static const QStringList& pullCursorKeys();

    // Guest flag off, demo keys off or removed, workspace mode "real". A
    // preference that cannot be written fails it.
    QCoro::Task<> _forceRealMode(QString reason);
    // Account e-mail, name and verification from the server; never fails.
    QCoro::Task<> _refreshAccountStatus(QString reason);
    // Caches warmed, stock marked dirty, data-changed signal, sync status
    // "real_flow_refreshed"; each step's failure is logged and skipped.
    QCoro::Task<> _refreshLocalRuntime(QString reason);
    // Rows per counted resource as the entity store shows them; a failure counts 0.
    QCoro::Task<Json> _safeCounts();
    // {event, fields..., timestamp} to the diagnostic log; never fails.
    void _log(const char* event, const Json& fields);

private:
    QCoro::Task<RealFlowRecoveryResult> recover(bool retryWhenEmpty, QString reason, bool notifyUser, Json before,
                                                QString startedAt);
    QCoro::Task<> readAccountStatus(QString reason);
    QCoro::Task<> notify(bool enabled, QString title, QString body, QString type);
};
