#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

// What the report's line tables share: the lines stay owned by the report,
// which the caller keeps alive while the model shows them, amounts are
// written in one currency, the column count is fixed, a cell's tooltip is its
// text, and figure columns are right-aligned under right-aligned headers. A
// subclass says what the cells and headers read and how a cell is drawn.
template <typename Line>
class ReportLinesModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || m_lines == nullptr ? 0 : static_cast<int>(m_lines->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_columns; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || m_lines == nullptr || index.row() >= rowCount())
            return {};
        const Line& line = (*m_lines)[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return lineText(line, index.column());
        case Qt::TextAlignmentRole:
            return alignment(index.column());
        default:
            return lineStyle(line, index.column(), role);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= m_columns)
            return {};
        if (role == Qt::DisplayRole)
            return headerText(section);
        if (role == Qt::TextAlignmentRole && isFigureColumn(section))
            return alignment(section);
        return {};
    }

protected:
    ReportLinesModel(int columns, QObject* parent)
        : QAbstractTableModel(parent)
        , m_columns(columns)
    {
    }

    virtual QString lineText(const Line& line, int column) const = 0;
    virtual QString headerText(int section) const = 0;
    virtual bool isFigureColumn(int column) const = 0;
    // Roles other than the text and the alignment (colour, font); nothing by default.
    virtual QVariant lineStyle(const Line&, int, int) const { return {}; }

    // Between beginResetModel and endResetModel, with whatever else the subclass changes.
    void keepLines(const std::vector<Line>* lines, QString currency)
    {
        m_lines = lines;
        m_currency = std::move(currency);
    }

    const QString& currency() const { return m_currency; }

private:
    QVariant alignment(int column) const
    {
        return isFigureColumn(column) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                      : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }

    const int m_columns;
    const std::vector<Line>* m_lines = nullptr;
    QString m_currency;
};
