/*
 * Gives each payment method its payload name and separates electronic payments from cash.
 */
#include "models/payment_method.h"

#include <array>

std::string paymentMethodName(PaymentMethod method)
{
    // Indexed by enumerator value, so the order must match PaymentMethod.
    static constexpr std::array<const char*, 3> names = {"ESPECES", "CARTE", "MOBILE"};
    return names.at(static_cast<std::size_t>(method));
}

bool isElectronicPayment(PaymentMethod method)
{
    return method == PaymentMethod::CARTE || method == PaymentMethod::MOBILE;
}
