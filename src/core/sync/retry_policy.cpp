#include "core/sync/retry_policy.h"

#include "core/utils/clock.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace {

// Looked for in the lower-cased error text, before anything else: a refusal
// wins over a passing cause named in the same text. "unauthor" matches
// "unauthorized" but not "unauthenticated", which stays retryable. Every other
// text (a blocked item, a dependency, a deadlock, a time-out, the network, no
// response, a socket, ...) is retryable.
constexpr std::array<const char*, 9> kNonRetryableWords = {
    "validation", "unprocessable", "unauthor", "forbidden", "unauthorized", "invalid", "uuid", "schema", "corrupt",
};

constexpr std::array<qint64, 5> kDelaySeconds = {60, 120, 300, 900, 1800};
constexpr int kMaxExtraSeconds = 5;

} // namespace

bool RetryPolicy::isRetryable(const QString& error)
{
    const QString text = error.toLower();
    return std::none_of(kNonRetryableWords.begin(), kNonRetryableWords.end(),
                        [&text](const char* word) { return text.contains(QLatin1String(word)); });
}

QDateTime RetryPolicy::computeNextRetry(int attempt)
{
    const qint64 index = std::clamp<qint64>(qint64(attempt) - 1, 0, qint64(kDelaySeconds.size()) - 1);
    const qint64 extra = QRandomGenerator::global()->bounded(kMaxExtraSeconds + 1);
    return Clock::instance().now().toUTC().addSecs(kDelaySeconds[static_cast<std::size_t>(index)] + extra);
}
