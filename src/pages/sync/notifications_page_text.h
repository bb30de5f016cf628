#pragma once

#include "core/utils/json.h"
#include "widgets/line_icons.h"

#include <QColor>
#include <QString>

// The wording of the notifications screen: how a stored notice and a queue
// item read, with their icons and colours. Pure functions of the records.
namespace NotificationsPageText {

// From the notice's `title`, `type` and `event`.
QString _friendlyNotificationTitle(const Json& record);
// Its `body`, else `message`, cleaned; "Information enregistree." when empty.
QString _friendlyNotificationBody(const Json& record);
// Technical words replaced by plain ones, then cut to 140 characters + "...".
QString _cleanText(const QString& text);
// "05/03 14:07" from the notice's `time` (else `created_at`), in the stamp's
// own zone; a text that is no date-time comes back unchanged.
QString _shortDate(const Json& record);
// What a queue item waits for, from its status and error text.
QString _friendlyDataMessage(const Json& item);
// An integer as is, another number truncated, a text parsed, anything else 0.
qint64 _toInt(const Json& value);

// From the notice's `type` and `title`.
LineIcon notificationIcon(const Json& record);
QColor notificationColor(const Json& record);
// The queue item's kind and icon, from its `type` (else `resource`).
QString itemKind(const Json& item);
LineIcon itemIcon(const Json& item);

} // namespace NotificationsPageText
