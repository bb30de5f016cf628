#pragma once

#include <QString>

class QScrollArea;
class QWidget;

// A frameless scroll area whose content is one column at most `maxWidth` wide,
// centred when the area is wider. The screen lays its sections out in `column`.
struct CentredScrollColumn {
    QScrollArea* scroll = nullptr;
    QWidget* column = nullptr;
};

CentredScrollColumn centredScrollColumn(const QString& scrollName, const QString& columnName, int maxWidth,
                                        QWidget* parent = nullptr);
