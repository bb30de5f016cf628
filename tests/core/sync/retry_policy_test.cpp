#include "core/sync/retry_policy.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Refusal words win over passing causes, in any letter case.
TEST(RetryPolicy, RefusalsAreNotRetried)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {"FORBIDDEN", false},
        {"Server returned 422: field produit_uuid is required", false},
        {"Server returned 401: Unauthorized", false},
        {"blocked: invalid quantity", false},
        {"Schema mismatch", false},
        {"unauthenticated", true},
        {"Server returned 500: Server Error", true},
        {"No response from server", true},
        {"socket timeout", true},
        {"", true},
    };
    for (const auto& [error, retryable] : cases)
        EXPECT_EQ(RetryPolicy::isRetryable(error), retryable) << error.toStdString();
}

// The delay of the attempt (first and last entries taken outside the range) plus 0 to 5 s, from the program clock.
TEST(RetryPolicy, NextRetryFollowsTheDelayTable)
{
    const FakeClock clock;
    const std::vector<std::pair<int, qint64>> cases = {
        {-3, 60}, {0, 60}, {1, 60}, {2, 120}, {3, 300}, {4, 900}, {5, 1800}, {9, 1800},
    };
    for (const auto& [attempt, delay] : cases) {
        // Several draws, so that an extra outside 0..5 has a chance to show.
        for (int draw = 0; draw < 20; ++draw) {
            const QDateTime next = RetryPolicy::computeNextRetry(attempt);
            EXPECT_EQ(next.timeSpec(), Qt::UTC);
            const qint64 waited = clock.now().secsTo(next);
            EXPECT_GE(waited, delay) << attempt;
            EXPECT_LE(waited, delay + 5) << attempt;
        }
    }
}

} // namespace
