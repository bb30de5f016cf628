#pragma once

#include "models/facture_response.h"

#include <QCoro/QCoroTask>

#include <optional>

// Point-of-sale data that outlives the sale screen. Holds nothing; the sale
// screen makes one for its own use.
class PosService final {
public:
    static constexpr const char* kLastTicketKey = "pos_last_ticket";

    // The last sale recorded on this device ({"data": sale, "local_id"}), none
    // when there is none. A damaged record fails with its decoding or record error.
    QCoro::Task<std::optional<FactureResponse>> loadLastTicket();
};
