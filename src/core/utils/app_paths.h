#pragma once

#include <QString>

// Well-known folders. Tests point them all below one temporary root.
class AppPaths {
public:
    // Application data: preferences, databases, diagnostic logs.
    static QString dataDir();
    static QString documentsDir();
    static QString downloadsDir();

    // Empty root restores the system folders.
    static void setRootForTesting(const QString& root);
};
