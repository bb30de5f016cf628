#pragma once

#include <string>

// The cash movement types and what a movement of each does to the balance of
// the register it belongs to.
class CashMovementType {
public:
    CashMovementType() = delete;

    enum class Effect {
        entry,        // adds the amount
        exit,         // subtracts the amount
        signedAmount, // adds it when 0 or more, subtracts its absolute value otherwise
    };

    // `type` is compared upper-cased, as given (not trimmed).
    static Effect effectOf(const std::string& upperType);
};
