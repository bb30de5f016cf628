#pragma once

#include <string>

// How the customer pays at the counter, in the order the screens offer them.
enum class PaymentMethod { ESPECES, CARTE, MOBILE };

// The name written in sale payloads (`mode_paiement`, a payment line's `mode`).
std::string paymentMethodName(PaymentMethod method);
// Card and mobile money go through the server's payment providers.
bool isElectronicPayment(PaymentMethod method);
