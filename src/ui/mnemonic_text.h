#pragma once

#include <QString>

// A label shown as written on a button or menu entry: Qt reads "&" as the
// mark of a keyboard shortcut ("Compte & Sync" showed as "Compte _Sync"), so
// every "&" is doubled.
QString asPlainButtonText(const QString& label);
