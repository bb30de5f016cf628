#pragma once

#include <QtGlobal>

#include <functional>
#include <unordered_map>

// `count` rows of a list model, each built by `make` the first time it is read
// and kept until the source changes or `forget` (most of a long list is never
// painted).
template <typename Row>
class LazyRows {
public:
    void reset(int count, std::function<Row(int row)> make)
    {
        m_count = count;
        m_make = std::move(make);
        m_made.clear();
    }
    void forget() { m_made.clear(); }

    int count() const { return m_count; }
    bool hasSource() const { return static_cast<bool>(m_make); }
    const Row& at(int row) const
    {
        Q_ASSERT(row >= 0 && row < m_count);
        auto found = m_made.find(row);
        if (found == m_made.end())
            found = m_made.emplace(row, m_make(row)).first;
        return found->second;
    }

private:
    int m_count = 0;
    std::function<Row(int)> m_make;
    mutable std::unordered_map<int, Row> m_made;
};
