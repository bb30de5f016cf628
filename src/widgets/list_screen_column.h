#pragma once

#include <QString>

#include <functional>

class CardGridView;
class ListScreenBody;
class QWidget;
class SearchField;

// The column of a list screen: its header, search field and body, one under
// the other. The body's message card runs `retry` in the error state and
// `create` in the empty state.
struct ListScreenColumn {
    QWidget* content = nullptr;
    SearchField* search = nullptr;
    ListScreenBody* body = nullptr;

    static ListScreenColumn build(const QString& objectName, QWidget* header, const QString& searchPlaceholder,
                                  const QString& loadingText, CardGridView* grid, std::function<void()> retry,
                                  std::function<void()> create);
};
