#pragma once

#include <QObject>

#include <memory>
#include <utility>
#include <vector>

// A list that never changes once published: readers and publishers share it,
// so handing a million movements to the screens copies nothing.
template <typename T>
using SharedList = std::shared_ptr<const std::vector<T>>;

template <typename T>
SharedList<T> makeSharedList(std::vector<T> items)
{
    return std::make_shared<const std::vector<T>>(std::move(items));
}

// The change signal of ListNotifier (a template cannot declare signals).
class ListNotifierSignal : public QObject {
    Q_OBJECT

signals:
    // After every publication, also when the content did not change.
    void changed();
};

// An observable list value that list screens follow.
template <typename T>
class ListNotifier final : public ListNotifierSignal {
public:
    ListNotifier() : m_value(makeSharedList<T>({})) {}

    const SharedList<T>& value() const { return m_value; }
    void publish(SharedList<T> list)
    {
        m_value = std::move(list);
        emit changed();
    }

private:
    SharedList<T> m_value;
};
