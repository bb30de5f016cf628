#pragma once

#include "core/utils/json.h"

#include <QString>

// One account created on this device. The clear `password` is only ever read
// from entries of the older form; `toJson` never writes it.
struct LocalTiravendAccount {
    QString id;
    QString name;
    QString email;
    QString phone;
    QString sectorCode;
    QString sectorLabel;
    QString status = QStringLiteral("local_unverified");
    QString createdAt;
    QString passwordSalt;
    QString passwordHash;
    QString password;

    bool isVerified() const;

    Json toJson() const;
    // Absent or null keys take their defaults (a fresh id, the current local
    // time); throws RecordError when a key holds something other than text.
    static LocalTiravendAccount fromJson(const Json& map);
};
