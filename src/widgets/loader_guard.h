#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// Shows the message loader for a write and hides it on every way out of the
// scope (return, co_return, exception), so no failure leaves the window
// covered. `release` hides it earlier, before a message is shown.
class LoaderGuard final {
public:
    LoaderGuard(QWidget* context, const QString& message);
    ~LoaderGuard();
    LoaderGuard(const LoaderGuard&) = delete;
    LoaderGuard& operator=(const LoaderGuard&) = delete;

    void release();

private:
    bool m_active = true;
};
