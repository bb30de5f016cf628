#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <utility>

// The parameter array of a statement: sqlArgs(uuid, 3, nullptr, true).
// Inside a coroutine, prefer it to Json::array({...}): g++ 12 rejects a braced
// list within a co_await expression ("array used as initializer").
template <typename... Values>
Json sqlArgs(Values&&... values)
{
    Json out = Json::array();
    (out.push_back(Json(std::forward<Values>(values))), ...);
    return out;
}

// "?, ?, ?" for an "IN (...)" list of `count` bound values; the values themselves
// go in the parameter array. Zero gives "NULL", which matches nothing.
QString sqlPlaceholders(int count);

// The parameter array of such a list of texts, in order.
Json sqlTextArgs(const QStringList& values);
