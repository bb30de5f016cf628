#pragma once

#include <QWidget>

class QBoxLayout;

// Two widgets side by side once the row is at least `breakpoint` wide (the
// leading one takes the free width, the trailing one `trailingWidth` when
// above 0), the trailing one under the leading one below that.
class ResponsiveRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResponsiveRow)

public:
    ResponsiveRow(QWidget* leading, QWidget* trailing, int breakpoint, int spacing, int trailingWidth = 0,
                  QWidget* parent = nullptr);

    bool isSideBySide() const { return m_sideBySide; }
    // Applies the layout of `width` at once (also called on every resize).
    void arrangeFor(int width);

signals:
    void arrangementChanged(bool sideBySide);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* m_layout;
    QWidget* m_trailing;
    int m_breakpoint;
    int m_trailingWidth;
    bool m_sideBySide = false;
};
