#pragma once

#include <QStringList>
#include <QtGlobal>

// How much real work (outside the demo data) the open database holds.
struct RealWorkspaceStatus {
    qint64 products = 0;       // "products" + "produits"
    qint64 clients = 0;        // "clients"
    qint64 caisses = 0;        // "caisses"
    qint64 sales = 0;          // "sales" + "factures"
    qint64 stockMovements = 0; // "stock_movements" + "mouvements_stock"
    qint64 depenses = 0;       // "depenses"

    // "2 produit(s)", "1 client(s)", "1 vente(s)", "1 caisse(s)", "1 depense(s)"
    // in that order, only for counts above 0; stock movements are not listed.
    QStringList summaryParts() const;
    // All six counts are 0, stock movements included.
    bool isEmpty() const;
};
