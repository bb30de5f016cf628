#pragma once

#include "core/db/lean_movement_reader.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <deque>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

// Pages of rows decoded on background threads while the next pages are read,
// a few at once; the values come back in the order the pages were given.
template <typename T>
class DashboardPageDecoding final {
public:
    using Decode = std::function<std::vector<T>(std::vector<LeanMovementReader::RawRow>)>;

    explicit DashboardPageDecoding(Decode decode)
        : m_decode(std::move(decode))
    {
    }

    // Starts decoding `page`; waits for the oldest page when enough are in flight.
    QCoro::Task<> add(std::vector<LeanMovementReader::RawRow> page)
    {
        // Moved in by the call: QtConcurrent hands a stored argument on as a copy.
        m_decoding.push_back(
            QtConcurrent::run([decode = m_decode, page = std::move(page)]() mutable { return decode(std::move(page)); }));
        if (m_decoding.size() >= LeanMovementReader::kPagesInFlight)
            co_await collectOldest();
    }

    // Every value, in page order.
    QCoro::Task<std::vector<T>> finish()
    {
        while (!m_decoding.empty())
            co_await collectOldest();
        co_return std::move(m_values);
    }

private:
    QCoro::Task<> collectOldest()
    {
        QFuture<std::vector<T>> oldest = m_decoding.front();
        m_decoding.pop_front();
        std::vector<T> values = co_await oldest;
        m_values.insert(m_values.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }

    Decode m_decode;
    std::deque<QFuture<std::vector<T>>> m_decoding;
    std::vector<T> m_values;
};
