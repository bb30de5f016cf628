/*
 * Gives each message kind its default display time through a switch and its printed name through a
 * table.
 */
#include "core/feedback/feedback_type.h"

#include "core/utils/lookup_table.h"

using std::chrono::milliseconds;

namespace {

constexpr std::array<std::pair<FeedbackType, const char*>, 5> kNames = {{
    {FeedbackType::success, "success"},
    {FeedbackType::error, "error"},
    {FeedbackType::warning, "warning"},
    {FeedbackType::info, "info"},
    {FeedbackType::sync, "sync"},
}};

} // namespace

milliseconds defaultDisplayTime(FeedbackType type)
{
    switch (type) {
    case FeedbackType::success:
    case FeedbackType::info:
        return milliseconds(3000);
    case FeedbackType::error:
        return milliseconds(6000);
    case FeedbackType::warning:
    case FeedbackType::sync:
        return milliseconds(4500);
    }
    // Reached only by a value outside the five kinds, such as one cast from an integer; it then
    // gets the shortest time.
    return milliseconds(3000);
}

QString feedbackTypeText(FeedbackType type)
{
    return QStringLiteral("FeedbackType.") + QLatin1String(lookup(kNames, type, ""));
}
