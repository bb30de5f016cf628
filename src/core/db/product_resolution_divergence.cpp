/*
 * Passes the fixed code to std::runtime_error and stores the details beside it.
 */
#include "core/db/product_resolution_divergence.h"

#include <utility>

ProductResolutionDivergence::ProductResolutionDivergence(Json details)
    : std::runtime_error("FATAL_PRODUCT_RESOLUTION_DIVERGENCE"), m_details(std::move(details))
{
}
