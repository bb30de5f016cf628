#pragma once

#include <QString>

// What the screens show of the active local account.
struct LocalAccountState {
    bool hasAccount = false;
    QString name;
    QString email;
    QString businessName;
    QString phone;
    bool isVerified = false;
    QString sectorLabel;
    QString status;
};
