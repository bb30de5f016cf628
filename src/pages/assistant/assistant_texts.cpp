/*
 * Supplies the assistant screen's suggestions and turns stored codes into the French words shown
 * to the user. The two label functions compare the code exactly, case included, and end in a
 * default, so an unexpected code still yields a readable label.
 */
#include "pages/assistant/assistant_texts.h"

namespace AssistantTexts {

const QList<AssistantQuickPrompt>& quickPrompts()
{
    // Built on the first call and kept for the life of the program, which is why returning a
    // reference to it is sound. Each period here is a code that periodLabel() can translate, not
    // display text.
    static const QList<AssistantQuickPrompt> prompts = {
        {QStringLiteral("Rapport du jour"),
         QStringLiteral("Donne-moi le rapport de gestion de ma boutique aujourdhui avec ventes, stock, caisse, depenses "
                        "et conseils."),
         QStringLiteral("today")},
        {QStringLiteral("Analyser les ventes"),
         QStringLiteral("Analyse mes ventes du mois et donne-moi les produits a suivre, les tendances et les points a "
                        "surveiller."),
         QStringLiteral("month")},
        {QStringLiteral("Stock + mouvements"),
         QStringLiteral("Analyse mon stock avec les mouvements, les seuils, les ruptures et les produits a surveiller."),
         QStringLiteral("all")},
        {QStringLiteral("Resume caisse"),
         QStringLiteral("Donne-moi le resume de caisse du mois, les depenses et les eventuels risques."),
         QStringLiteral("month")},
        {QStringLiteral("Toute activite"),
         QStringLiteral("Analyse toute lactivite disponible : ventes, stock, caisse, depenses, produits, mouvements et "
                        "conseils."),
         QStringLiteral("all")},
    };
    return prompts;
}

QString periodLabel(const QString& period)
{
    if (period == QLatin1String("today"))
        return QStringLiteral("Aujourdhui");
    if (period == QLatin1String("all"))
        return QStringLiteral("Tout");
    if (period == QLatin1String("week"))
        return QStringLiteral("Semaine");
    // "month", the default period, has no test of its own: it arrives here together with empty or
    // unknown codes.
    return QStringLiteral("Mois");
}

QString syncLabel(const QString& syncStatus)
{
    if (syncStatus == QLatin1String("synced"))
        return QStringLiteral("Synchronise");
    if (syncStatus == QLatin1String("pending"))
        return QStringLiteral("En attente sync");
    // Any status other than the two above, an empty one included, reads as local.
    return QStringLiteral("Local");
}

} // namespace AssistantTexts
