#include "core/utils/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

QString currentExceptionMessage()
{
    try {
        throw;
    } catch (const std::exception& error) { // the text is the answer
        return QString::fromUtf8(error.what());
    } catch (...) { // the text is the answer
        return QStringLiteral("unknown error");
    }
}

QString exceptionMessage(const std::exception_ptr& failure, const QString& unknown)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) { // the text is the answer
        return QString::fromUtf8(error.what());
    } catch (...) { // the text is the answer
        return unknown;
    }
}

QString currentExceptionTypeName()
{
    // The dynamic type: for a caught std::exception reference this is the thrown class.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return QStringLiteral("unknown");
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : type->name());
}
