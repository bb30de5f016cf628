#pragma once

class QCoreApplication;

// Puts Qt's own dialog texts (print, save, open, standard buttons) in French,
// from the toolkit's translation files (Debian's qt6-translations-l10n). The
// program's number and date formats are not touched. Answers false when no
// French file could be loaded; the dialogs then stay in English. Once per process.
bool installQtTranslations(QCoreApplication& application);
