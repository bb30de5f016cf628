#pragma once

#include <QListView>

#include <utility>
#include <vector>

class CardListModel;

// The card grid of the list screens: a list view whose column count follows
// the available width W through a breakpoint list (the first breakpoint whose
// width W reaches gives its columns, else one). Cards are
// (W − 12 × (n − 1)) / n wide with 12 between cards and rows. A click or
// Enter on a card emits `cardActivated`. A screen may give it its own model
// and delegate.
class CardGridView : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardGridView)

public:
    static constexpr int kGap = 12;
    // Minimum width → columns, widest first.
    using Breakpoints = std::vector<std::pair<int, int>>;

    CardGridView(Breakpoints breakpoints, int cardHeight, QWidget* parent = nullptr);

    static int columnsFor(int width, const Breakpoints& breakpoints);
    // What the card and tile grids share: fixed cells of one size laid out
    // again on resize, no frame, no gaps, no horizontal bar, scrolled by the
    // pixel, see-through so that the window's colours show between cards.
    static void setUpGrid(QListView* view);
    int columnCount() const { return m_columns; }
    double cardWidth() const;
    // Where the card of a grid cell is drawn.
    QRect cardRect(const QRect& cell) const;
    CardListModel* cards() const { return m_model; }
    // For a grid inside a screen's own scroll area: no scroll bar, and as tall
    // as its rows, kept so at each resize and model reset.
    void fitHeightToRows();
    void reset() override;

signals:
    void cardActivated(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void relayout();

    Breakpoints m_breakpoints;
    int m_cardHeight;
    int m_columns = 1;
    bool m_fitsRows = false;
    CardListModel* m_model;
};
