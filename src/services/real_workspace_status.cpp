/*
 * Builds the short French texts for the counts above zero and tells whether every count is zero.
 */
#include "services/real_workspace_status.h"

QStringList RealWorkspaceStatus::summaryParts() const
{
    const std::pair<qint64, const char*> parts[] = {
        {products, " produit(s)"}, {clients, " client(s)"}, {sales, " vente(s)"},
        {caisses, " caisse(s)"},   {depenses, " depense(s)"},
    };
    QStringList texts;
    for (const auto& [count, noun] : parts) {
        if (count > 0)
            texts.append(QString::number(count) + QLatin1String(noun));
    }
    return texts;
}

bool RealWorkspaceStatus::isEmpty() const
{
    // A database with stock movements alone is not empty, although summaryParts() then returns no
    // text.
    return products == 0 && clients == 0 && caisses == 0 && sales == 0 && stockMovements == 0 && depenses == 0;
}
