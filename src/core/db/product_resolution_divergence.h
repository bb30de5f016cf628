#pragma once

#include "core/utils/json.h"

#include <stdexcept>

// One server id held by several product UUIDs: stock would be counted apart
// under each of them, so the stock computation must stop. The message is the
// code "FATAL_PRODUCT_RESOLUTION_DIVERGENCE".
class ProductResolutionDivergence : public std::runtime_error {
public:
    // `details`: each divergent server id → the list of its distinct product UUIDs.
    explicit ProductResolutionDivergence(Json details);

    const Json& details() const { return m_details; }

private:
    Json m_details;
};
