/*
 * Hands the text to parseJsonCapped and returns its value unchanged, refused or not; the record
 * holds the text's size in bytes, never the text itself.
 */
#include "core/logging/outside_json.h"

#include "core/logging/sync_file_logger.h"
#include "core/values/sync_time.h"

Json parseOutsideJson(std::string_view text, const char* source)
{
    JsonRefusal refusal = JsonRefusal::None;
    Json value = parseJsonCapped(text, &refusal);
    if (refusal == JsonRefusal::TooDeep || refusal == JsonRefusal::TooLarge) {
        SyncFileLogger::logFailure(Json{{"event", "JSON_INPUT_REFUSED"}, {"source", source},
            {"reason", jsonRefusalCode(refusal)}, {"bytes", text.size()}, {"timestamp", toStd(SyncTime::nowLocalIso())}});
    }
    return value;
}
