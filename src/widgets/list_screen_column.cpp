/*
 * Builds a list screen's column in one call and returns plain pointers to its parts. The content
 * widget is made without a parent and becomes the parent of what is laid out in it, so the caller
 * has to place it or delete it.
 */
#include "widgets/list_screen_column.h"

#include "ui/box_layouts.h"
#include "widgets/empty_state_card.h"
#include "widgets/initial_loader.h"
#include "widgets/list_screen_body.h"
#include "widgets/search_field.h"

#include <QVBoxLayout>

ListScreenColumn ListScreenColumn::build(const QString& objectName, QWidget* header, const QString& searchPlaceholder,
                                         const QString& loadingText, CardGridView* grid, std::function<void()> retry,
                                         std::function<void()> create)
{
    ListScreenColumn column;
    column.content = new QWidget;
    column.content->setObjectName(objectName);
    auto* layout = columnLayout(column.content, {14, 14, 14, 14}, 12);
    layout->addWidget(header);
    column.search = new SearchField(searchPlaceholder, column.content);
    layout->addWidget(column.search);
    ListScreenBody* body = new ListScreenBody(new InitialLoader(loadingText), grid, column.content);
    // The body is both sender's owner and context, so the connection ends with it and the captured
    // pointer stays valid. The state is read at each click, and the moved callbacks live as long
    // as the connection.
    QObject::connect(body->messageCard(), &EmptyStateCard::actionTriggered, body,
                     [body, retry = std::move(retry), create = std::move(create)] {
                         if (body->state() == ListScreenBody::State::error)
                             retry();
                         else
                             create();
                     });
    layout->addWidget(body, 1);
    column.body = body;
    return column;
}
