/*
 * Decodes the stored body afresh on each call; no decoded value is kept.
 */
#include "core/network/api_response.h"

Json ApiResponse::json() const
{
    return parseJsonLenient(body);
}
