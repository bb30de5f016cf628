#pragma once

#include <QObject>

// The application's return to the foreground, as the platform reports it.
// The user interface connects the platform's signal at start-up; tests call
// `notifyResumed` themselves.
class AppLifecycle final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppLifecycle)

public:
    AppLifecycle() = default;
    static AppLifecycle& instance();

    void notifyResumed();

signals:
    void resumed();
};
