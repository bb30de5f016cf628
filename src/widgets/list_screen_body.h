#pragma once

#include <QStackedWidget>

class CardGridView;
class EmptyStateCard;
class InitialLoader;

// The body of a list screen, in one of four states chosen in this order: the
// initial loader while the first load runs and nothing is shown; the error
// card when the load failed and nothing is shown; the card grid when the
// filtered list has cards; else the empty-state card.
class ListScreenBody final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListScreenBody)

public:
    enum class State { loading, error, cards, empty };

    struct Facts {
        bool loading = false;
        bool hasRecords = false; // anything shown before filtering
        bool hasError = false;
        bool hasFilteredRecords = false;
    };
    static State resolve(const Facts& facts);

    // Takes ownership of the three pages.
    ListScreenBody(InitialLoader* loader, CardGridView* grid, QWidget* parent = nullptr);

    void setState(State state);
    State state() const { return m_state; }
    CardGridView* grid() const { return m_grid; }
    // Shared by the error and empty states; the screen sets its content.
    EmptyStateCard* messageCard() const { return m_card; }

private:
    InitialLoader* m_loader;
    CardGridView* m_grid;
    EmptyStateCard* m_card;
    QWidget* m_cardPage;
    State m_state = State::loading;
};
