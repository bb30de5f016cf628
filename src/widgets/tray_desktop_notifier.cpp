#include "widgets/tray_desktop_notifier.h"

#include <QApplication>
#include <QColor>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace {

// A tray entry needs an icon; until the program has one of its own, a plain square.
QIcon trayIcon()
{
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        return icon;
    QPixmap square(32, 32);
    square.fill(QColor(0x1f, 0x6f, 0xb2));
    return QIcon(square);
}

} // namespace

TrayDesktopNotifier::TrayDesktopNotifier() = default;
TrayDesktopNotifier::~TrayDesktopNotifier() = default;

bool TrayDesktopNotifier::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void TrayDesktopNotifier::initialize()
{
    if (!isAvailable())
        throw std::runtime_error("SYSTEM_TRAY_UNAVAILABLE");
    auto icon = std::make_unique<QSystemTrayIcon>(trayIcon());
    icon->setToolTip(QApplication::applicationName());
    icon->show();
    m_icon = std::move(icon);
}

void TrayDesktopNotifier::show(qint64, const QString& title, const QString& body, const NotificationChannel&)
{
    // The tray shows one message at a time and has no channels, so the id and channel go unused.
    if (m_icon == nullptr)
        throw std::runtime_error("DESKTOP_NOTIFIER_NOT_INITIALIZED");
    m_icon->showMessage(title, body, QSystemTrayIcon::Information, kMessageDurationMs);
}
