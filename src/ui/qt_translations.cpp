/*
 * Loads the French qtbase catalogue and remembers the installed translator in a static pointer,
 * which makes later calls return at once.
 */
#include "ui/qt_translations.h"

#include "core/logging/best_effort.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication& application)
{
    static QTranslator* installed = nullptr;
    if (installed != nullptr)
        return true;
    auto* translator = new QTranslator(&application);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The loader tries the full locale name first and then shorter ones, so a file for plain "fr"
    // is enough.
    if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        logSwallowedFailure("QT_TRANSLATIONS_MISSING", folder.toUtf8().constData());
        delete translator;
        // The static pointer is still null here, so a later call tries again.
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    // The application object owns the translator; forget it if that goes first.
    QObject::connect(translator, &QObject::destroyed, [] { installed = nullptr; });
    return true;
}
