#pragma once

#include "core/utils/json.h"

#include <QString>

#include <optional>

// The business identity printed on invoices, point-of-sale tickets and PDF
// exports, the VAT rate, and what the server says of the administrator code.
// A plain value: the members' initial values are the built-in defaults, which
// are also what `fromJson` gives for an empty object.
struct FacturationSettings {
    QString etablissementNom = QStringLiteral("Valdrino Center");
    QString adresse;
    QString telephone;
    QString email;
    QString idNat;
    QString rccm;
    QString nif;
    QString devise = QStringLiteral("FC");
    double tvaPercent = 0;
    QString piedFacture = QStringLiteral("Merci pour votre confiance.");
    QString signatureFacture = QStringLiteral("Document genere par Ordamontex / Valdrino.");
    QString signatureTicket = QStringLiteral("Ticket genere par Tiravend / Ordamontex.");
    bool adminCodeConfigured = false;
    bool adminCodeLocked = false;
    std::optional<QString> adminCodeConfiguredAt;

    // Lenient: any value of a text member becomes its text form; only absent
    // or null members take their defaults. Anything but an object reads as {}.
    static FacturationSettings fromJson(const Json& map);
    // True when the map holds at least one non-null member that `fromJson` reads.
    static bool hasAnyKnownKey(const Json& map);
    // A VAT rate from what a person typed or a server sent: "," taken as the
    // decimal point, unreadable or non-finite text as 0, clamped to [0, 100].
    static double parseTvaPercent(const QString& text);
    // A VAT rate as typed in a form: blank is 0, "," taken as the decimal
    // point; none for anything else than a number from 0 to 100.
    static std::optional<double> readTvaPercent(const QString& text);

    // The body pushed to the server: 13 members, `tva_percent` always a real.
    Json toBillingJson() const;
    // The stored form: the billing members followed by the three administrator-code members.
    Json toJson() const;

    FacturationSettings copyWith(const QString& currency) const;

    bool operator==(const FacturationSettings&) const = default;
};
