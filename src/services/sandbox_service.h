#pragma once

#include "core/utils/bool_notifier.h"
#include "services/sandbox_activity_template.h"
#include "services/sandbox_status.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

// The demo workspace: sample records of one business sector written to the
// local database as demo rows ("sandbox_only", demo marks in the document,
// never queued), the demo-mode keys (SandboxKeys) and the demo-mode flag that
// the page frame follows. While the flag is on the local database shows only
// demo rows; leaving deletes them and the real records show again.
class SandboxService final {
    Q_DISABLE_COPY_MOVE(SandboxService)

public:
    // The first counter of the demo ids of one application.
    static constexpr int kFirstDemoCounter = 1000;
    static constexpr const char* kRegisterName = "Caisse demonstration";
    static constexpr const char* kRebuildReason = "sandbox_rebuild_seed_data";

    SandboxService() = default;
    static SandboxService& instance();

    static const std::vector<SandboxActivityTemplate>& templates();
    // The template whose code is exactly `code` (case-sensitive, untrimmed); null for none.
    static const SandboxActivityTemplate* templateByCode(const QString& code);

    // Read from the preferences; the flag also goes to activeNotifier().
    QCoro::Task<SandboxStatus> status();
    QCoro::Task<bool> loadState();
    QCoro::Task<std::optional<QString>> currentActivityLabel();

    // Replaces every demo record with the template's and turns demo mode on. A
    // database failure stops it and reaches the caller with demo mode as it
    // was; the records already written are demo rows that the next
    // application or exit removes.
    QCoro::Task<> applyTemplate(SandboxActivityTemplate activity);
    // Deletes every demo record and the demo keys and turns demo mode off. A
    // failure of the deletion reaches the caller before any key is touched.
    QCoro::Task<> exitSandbox();
    // Applies the stored template again, or leaves demo mode when no template
    // has the stored code.
    QCoro::Task<> resetCurrentSandbox();

    // Demo mode as last read or changed here; false when the service is made.
    BoolNotifier& activeNotifier() { return m_active; }

    // The screens pick up the change: stock state reset, a forced stock rebuild
    // in a safe window, and the data-changed signal now and once more on the
    // next turn of the event loop. Each step's failure is logged and skipped.
    QCoro::Task<> _refreshVisibleDemoData();

private:
    BoolNotifier m_active;
};
