/*
 * Runs DateText::shown over a table of stored dates, with and without a time, a zone mark or outer
 * spaces; text that is no date comes back unchanged.
 */
#include "core/utils/date_text.h"

#include <gtest/gtest.h>

#include <QDateTime>

// Stored dates as the lists show them.
TEST(DateText, StoredDatesReadAsTheListsShowThem)
{
    // The entry ending in Z is shown in local time, so its expected text is computed for the
    // machine's own zone.
    const QDateTime utc(QDate(2026, 12, 15), QTime(22, 25, 15, 862), Qt::UTC);
    const struct {
        std::string stored;
        QString shown;
    } cases[] = {
        {"2026-12-15T22:25:15.862", "15/12/2026 22:25"},
        {" 2026-03-05T08:07:00 ", "05/03/2026 08:07"},
        {"2026-12-15T22:25:15.862Z", utc.toLocalTime().toString("dd/MM/yyyy HH:mm")},
        {"2026-03-05", "05/03/2026"},
        {"hier", "hier"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateText::shown(c.stored), c.shown) << c.stored;
}
