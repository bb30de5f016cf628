#pragma once

#include <QString>
#include <QStringList>

// One built-in demo sector: its identity on the sector screens and the sample
// names and amounts its demo workspace is filled with. Every built-in template
// has six products, four category names, three clients, two suppliers and
// three expense motives.
struct SandboxActivityTemplate {
    QString code;        // lower-case snake case, stored as the demo activity code
    QString label;       // display name, stored as the demo activity label
    QString description; // one line under the label
    int icon = 0;        // code point in the toolkit's icon font
    QStringList productNames;
    QStringList categoryNames; // product j takes the name at j modulo their number
    QStringList clientNames;
    QStringList supplierNames;
    QStringList expenseMotives;
    double openingCash = 0;
    int baseStock = 0; // product j (from 0) opens with baseStock + 4 × j
};
