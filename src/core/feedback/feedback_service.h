#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

struct SyncEvent;

// The bridge from the network layer and the sync engine to the user: sync
// error events become error cards, the circuit breaker's offline notice is a
// persistent toast with "Reessayer", and its recovery a success card.
class FeedbackService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedbackService)

public:
    static constexpr std::chrono::milliseconds kAutoErrorDuration{4000};
    static constexpr std::chrono::milliseconds kSuccessDuration{3000};
    static const QString kOfflineMessage;
    static const QString kRetryLabel;

    // Creating it subscribes to the sync event bus.
    FeedbackService();
    static FeedbackService& instance();

    // An error card for 4 s; an empty message becomes "Une erreur est survenue".
    void showAutoError(const QString& message);
    // The notice that the server cannot be reached; "Reessayer" runs `retry`.
    // Without a window it prints "PERSISTENT_SYNC_ERROR: <notice>".
    void showPersistentSyncError(std::function<void()> retry);
    // A success card for 3 s.
    void showSuccess(const QString& message);

private:
    void onSyncEvent(const SyncEvent& event);
};

// For callers without a screen (request wrapper, top bar).
namespace feedback {
// Makes sure FeedbackService exists, then an error card for 4 s.
void showAutoError(const QString& message);
// An error card for 4 s, without creating FeedbackService.
void showError(const QString& message);
// A success card for 3 s.
void showSuccess(const QString& message);
} // namespace feedback
