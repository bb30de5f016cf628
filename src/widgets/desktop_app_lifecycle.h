#pragma once

// Feeds AppLifecycle from the desktop: the application becoming active again
// after it was inactive, hidden or suspended is a return to the foreground.
class DesktopAppLifecycle {
public:
    DesktopAppLifecycle() = delete;
    static void install();
};
