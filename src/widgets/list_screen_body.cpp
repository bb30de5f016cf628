/*
 * Shows one of three stacked pages for the four states of a list. resolve works out the state from
 * the facts alone, and setState brings up its page, error and empty sharing the card page.
 */
#include "widgets/list_screen_body.h"

#include "widgets/card_grid_view.h"
#include "widgets/empty_state_card.h"
#include "widgets/initial_loader.h"

#include <QVBoxLayout>

ListScreenBody::State ListScreenBody::resolve(const Facts& facts)
{
    // Records on show win over loading and errors: a reload over a filled list skips both tests
    // and stays on the cards, or on empty if the filter matches none.
    if (facts.loading && !facts.hasRecords)
        return State::loading;
    if (facts.hasError && !facts.hasRecords)
        return State::error;
    return facts.hasFilteredRecords ? State::cards : State::empty;
}

ListScreenBody::ListScreenBody(InitialLoader* loader, CardGridView* grid, QWidget* parent)
    : QStackedWidget(parent)
    , m_loader(loader)
    , m_grid(grid)
    , m_card(new EmptyStateCard)
    , m_cardPage(new QWidget)
{
    setObjectName(QStringLiteral("listScreenBody"));
    auto* column = new QVBoxLayout(m_cardPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_card);
    column->addStretch();
    addWidget(m_loader);
    addWidget(m_grid);
    addWidget(m_cardPage);
    // Comes after the addWidget calls, as setCurrentWidget needs a page already in the stack.
    setState(State::loading);
}

void ListScreenBody::setState(State state)
{
    m_state = state;
    switch (state) {
    case State::loading:
        setCurrentWidget(m_loader);
        break;
    case State::cards:
        setCurrentWidget(m_grid);
        break;
    case State::error:
    case State::empty:
        setCurrentWidget(m_cardPage);
        break;
    }
}
