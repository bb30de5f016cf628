/*
 * Checks that the name of each payment method listed here equals its enumerator, and that card and
 * mobile count as electronic while cash does not.
 */
#include "models/payment_method.h"

#include <gtest/gtest.h>

namespace {

TEST(PaymentMethod, NamesAndElectronicMethods)
{
    EXPECT_EQ(paymentMethodName(PaymentMethod::ESPECES), "ESPECES");
    EXPECT_EQ(paymentMethodName(PaymentMethod::CARTE), "CARTE");
    EXPECT_EQ(paymentMethodName(PaymentMethod::MOBILE), "MOBILE");
    EXPECT_FALSE(isElectronicPayment(PaymentMethod::ESPECES));
    EXPECT_TRUE(isElectronicPayment(PaymentMethod::CARTE));
    EXPECT_TRUE(isElectronicPayment(PaymentMethod::MOBILE));
}

} // namespace
