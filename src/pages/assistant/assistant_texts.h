#pragma once

#include <QList>
#include <QString>

// A ready-made question of the chat screen, asked about its own period.
struct AssistantQuickPrompt {
    QString label;
    QString question;
    QString period;
};

// The fixed words of the assistant chat screen.
namespace AssistantTexts {
inline const QString screenTitle = QStringLiteral("Assistant IA TiraVend");
inline const QString greeting =
    QStringLiteral("Bonjour, je suis Surabel IA. Je peux vous aider a lire vos ventes, votre stock, votre caisse, vos "
                   "depenses et vos alertes TiraVend.");
inline const QString newConversation =
    QStringLiteral("Nouvelle conversation ouverte. Choisissez une periode puis posez votre question metier.");
inline const QString fallbackReply = QStringLiteral("Message enregistre. Surabel repondra apres reprise connexion.");
inline const QString typing = QStringLiteral("Surabel analyse vos donnees...");
inline const QString composerHint = QStringLiteral("Question sur ventes, stock, caisse...");
inline const QString defaultPeriod = QStringLiteral("month");

// The five suggestions, in the order shown.
const QList<AssistantQuickPrompt>& quickPrompts();
// "Aujourdhui", "Tout", "Semaine", else "Mois".
QString periodLabel(const QString& period);
// "Synchronise", "En attente sync", else "Local".
QString syncLabel(const QString& syncStatus);
} // namespace AssistantTexts
