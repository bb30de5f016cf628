#include "core/utils/exception_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ExceptionText, MessageOfAHeldFailure)
{
    struct NotAnError {};
    const struct {
        std::exception_ptr failure;
        QString unknown;
        QString expected;
    } cases[] = {
        {std::make_exception_ptr(std::runtime_error("DB_LOCKED")), QStringLiteral("UNKNOWN_ERROR"), QStringLiteral("DB_LOCKED")},
        // Bytes from a what() are read as UTF-8.
        {std::make_exception_ptr(std::runtime_error("d\xc3\xa9j\xc3\xa0")), QString(), QStringLiteral("d\u00e9j\u00e0")},
        // A type without a message gives the caller's word for it.
        {std::make_exception_ptr(NotAnError{}), QStringLiteral("UNKNOWN_ERROR"), QStringLiteral("UNKNOWN_ERROR")},
        {std::make_exception_ptr(42), QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exceptionMessage(c.failure, c.unknown), c.expected) << c.expected.toStdString();
    EXPECT_EQ(exceptionMessage(std::make_exception_ptr(NotAnError{})), QStringLiteral("unknown error"));
}

} // namespace
