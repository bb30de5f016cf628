#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;

// Widgets side by side in `columns` equal columns once the grid is at least
// `breakpoint` pixels wide, one under the other below that; `spacing` apart
// both ways.
class ResponsiveGrid final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResponsiveGrid)

public:
    ResponsiveGrid(int columns, int breakpoint, int spacing, QWidget* parent = nullptr);

    // Takes ownership.
    void addWidget(QWidget* widget);
    // The gap while the widgets stand one under the other (`spacing` until set).
    void setNarrowSpacing(int spacing);
    bool isWide() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool wide);

    QGridLayout* m_grid;
    QList<QWidget*> m_widgets;
    int m_columns;
    int m_breakpoint;
    int m_wideSpacing;
    int m_narrowSpacing;
    bool m_wide = false;
};
