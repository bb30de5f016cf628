#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

// What the report's line tables share: the lines stay owned by the report,
// which the caller keeps alive while the model shows them, amounts are
// written in one currency, and the column count is fixed. A subclass says
// what the cells and the headers hold.
template <typename Line>
class ReportLinesModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || m_lines == nullptr ? 0 : static_cast<int>(m_lines->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_columns; }

protected:
    ReportLinesModel(int columns, QObject* parent)
        : QAbstractTableModel(parent)
        , m_columns(columns)
    {
    }

    // The line shown at `index`; nullptr for an index outside the table.
    const Line* lineAt(const QModelIndex& index) const
    {
        if (!index.isValid() || m_lines == nullptr || index.row() >= rowCount())
            return nullptr;
        return &(*m_lines)[static_cast<std::size_t>(index.row())];
    }
    // A horizontal header section of the table.
    bool isHeaderSection(int section, Qt::Orientation orientation) const
    {
        return orientation == Qt::Horizontal && section >= 0 && section < m_columns;
    }
    // Between beginResetModel and endResetModel, with whatever else the subclass changes.
    void keepLines(const std::vector<Line>* lines, QString currency)
    {
        m_lines = lines;
        m_currency = std::move(currency);
    }

    const QString& currency() const { return m_currency; }

private:
    const int m_columns;
    const std::vector<Line>* m_lines = nullptr;
    QString m_currency;
};
