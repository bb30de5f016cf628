/*
 * Stamps demo marks on a JSON payload and later recognises them. The two halves meet in the
 * payload itself: markIfNeeded reads the sandbox preference and writes the flags, while isDemo
 * looks at the payload alone, so a record created in the sandbox without flags of its own is
 * recognised only once it has been marked.
 */
#include "repositories/demo_payload_marks.h"

#include "core/platform/preferences_store.h"
#include "core/values/sandbox_keys.h"
#include "core/values/sync_time.h"

namespace {

// Only a JSON boolean true counts: the text "true", the number 1 and a missing key all give false.
bool payloadFlag(const Json& payload, const char* key)
{
    const auto it = payload.find(key);
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

std::string preferenceOr(const char* key, const QString& fallback)
{
    const std::optional<QString> value = PreferencesStore::instance().getString(QString::fromLatin1(key));
    // An empty stored text counts as missing, so the mark gets the fallback rather than "".
    return toStd(value && !value->isEmpty() ? *value : fallback);
}

} // namespace

bool DemoPayloadMarks::isSandboxActive()
{
    try {
        return PreferencesStore::instance().getBool(QString::fromLatin1(SandboxKeys::active)).value_or(false);
    } catch (...) { // no readable flag: not in the sandbox
        return false;
    }
}

void DemoPayloadMarks::markIfNeeded(Json& payload)
{
    if (!payload.is_object())
        return;
    // Outside the sandbox one flag is enough: a payload with only `sandbox` true still leaves with
    // the full set.
    if (!isSandboxActive() && !payloadFlag(payload, "is_demo") && !payloadFlag(payload, "is_sandbox") &&
        !payloadFlag(payload, "sandbox"))
        return;
    const std::string activity = preferenceOr(SandboxKeys::activityCode, QStringLiteral("demo"));
    payload["is_demo"] = true;
    payload["created_for_demo"] = true;
    payload["is_sandbox"] = true;
    payload["sandbox"] = true;
    payload["demo_sector"] = activity;
    payload["demo_session_id"] = preferenceOr(SandboxKeys::loadedAt, SyncTime::nowLocalIso());
    payload["sandbox_activity"] = activity;
    payload["sandbox_activity_label"] = preferenceOr(SandboxKeys::activityLabel, QStringLiteral("Demonstration"));
    payload["data_mode"] = "demonstration";
    payload["sync_status"] = "sandbox_only";
    payload["pending"] = false;
}

bool DemoPayloadMarks::isDemo(const Json& payload)
{
    if (payloadFlag(payload, "is_demo") || payloadFlag(payload, "is_sandbox"))
        return true;
    const auto it = payload.find("sync_status");
    return it != payload.end() && it->is_string() && it->get<std::string>() == "sandbox_only";
}
