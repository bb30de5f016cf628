#pragma once

#include "core/utils/json.h"

// A list of records, each as its toJson() writes it, in order.
template <typename Records>
Json jsonList(const Records& records)
{
    Json list = Json::array();
    for (const auto& record : records)
        list.push_back(record.toJson());
    return list;
}
