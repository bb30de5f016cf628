/*
 * Turns each payment operation into a single HTTP exchange that ends in a model or an exception.
 * Local checks run first, the request follows, then the status is tested and the body decoded, and
 * the first step that fails throws. A missing or non-2xx response goes to fail(), which picks
 * between the server's own message and the fallback of the operation. The operations share these
 * helpers and no mutable state.
 */
#include "services/payment_service.h"

#include "core/network/api_wrapper.h"
#include "core/network/network_service.h"
#include "core/utils/json.h"
#include "core/utils/value_text.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace {

// An empty optional fails the same way as a status outside 200 to 299, so code past this test may
// dereference the response.
bool isPaymentSuccess(const std::optional<ApiResponse>& response)
{
    return response && response->statusCode >= 200 && response->statusCode <= 299;
}

// A 2xx body must be a JSON object; anything else is a broken answer, not a refusal.
Json decodedObject(const ApiResponse& response)
{
    Json decoded = parseJsonLenient(response.body);
    if (!decoded.is_object())
        throw std::runtime_error("PAYMENT_ANSWER_NOT_AN_OBJECT");
    return decoded;
}

// The two shape errors carry different texts: a body of `[]` throws inside decodedObject, while
// `{"data": []}` passes there and throws kInvalidAnswer here.
PaymentTransaction transactionOf(const ApiResponse& response)
{
    const Json decoded = decodedObject(response);
    const auto data = decoded.find("data");
    if (data == decoded.end() || !data->is_object())
        throw std::runtime_error(PaymentService::kInvalidAnswer);
    return PaymentTransaction::fromJson(*data);
}

// Being [[noreturn]], it ends the caller's failure branch, which is why callers use `*response`
// right after it. With a body of `{"message": "x"}`, a 422 throws "x" but a 404 throws the
// fallback.
[[noreturn]] void fail(const std::optional<ApiResponse>& response, const char* fallback)
{
    // A missing route says nothing the user can act on: the service's own sentence instead.
    const bool routeMissing = response && response->statusCode == 404;
    const std::optional<std::string> body
        = response && !routeMissing ? std::optional<std::string>(response->body) : std::nullopt;
    throw std::runtime_error(PaymentService::_message(body, fallback));
}

QCoro::Task<bool> online()
{
    co_return co_await NetworkService::instance().isOnline();
}

} // namespace

QString PaymentService::encodeComponent(const QString& text)
{
    // The second argument adds characters to those Qt already leaves alone. A slash or question
    // mark is still escaped, so "a/b?c" becomes "a%2Fb%3Fc" and stays one path segment. The result
    // is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

std::string PaymentService::_message(const std::optional<std::string>& body, const std::string& fallback)
{
    const Json decoded = parseJsonLenient(body.value_or(std::string()));
    if (decoded.is_object()) {
        const auto message = decoded.find("message");
        // A null `message` counts as missing, and one made only of spaces is dropped by the trim
        // below; both end in the fallback.
        if (message != decoded.end() && !message->is_null()) {
            const QString text = toQt(valueText(*message)).trimmed();
            if (!text.isEmpty())
                return toStd(text);
        }
    }
    return fallback;
}

QCoro::Task<PaymentProviderAvailability> PaymentService::fetchProviders()
{
    if (!co_await online())
        throw std::runtime_error(kProvidersOffline);
    const std::optional<ApiResponse> response = co_await ApiWrapper::get(QStringLiteral("/ordamontex/payments/providers"), true, false);
    if (!isPaymentSuccess(response))
        fail(response, kProvidersFailed);
    co_return PaymentProviderAvailability::fromJson(decodedObject(*response));
}

QCoro::Task<PaymentTransaction> PaymentService::initiate(double amount, QString currency, std::int64_t invoiceId,
                                                         std::optional<QString> mobileNumber, QString paymentChannel,
                                                         QString provider)
{
    // Tested before the connection, so an id of 0 or less gets its own message even when offline.
    if (invoiceId < 1)
        throw std::runtime_error(kInitiateNotSynced);
    if (!co_await online())
        throw std::runtime_error(kInitiateOffline);
    Json body = Json::object();
    body["provider"] = toStd(provider);
    body["amount"] = amount;
    body["currency"] = toStd(currency);
    body["payment_channel"] = toStd(paymentChannel);
    // No number and a number of only spaces both become an empty text here, and the field is then
    // left out of the body.
    const QString mobile = mobileNumber.value_or(QString()).trimmed();
    if (!mobile.isEmpty())
        body["mobile_number"] = toStd(mobile);
    const QString path = QStringLiteral("/ordamontex/factures/%1/payments/initiate").arg(invoiceId);
    const std::optional<ApiResponse> response = co_await ApiWrapper::post(path, std::move(body));
    if (!isPaymentSuccess(response))
        fail(response, kInitiateFailed);
    co_return transactionOf(*response);
}

QCoro::Task<PaymentTransaction> PaymentService::refresh(QString paymentUuid)
{
    if (!co_await online())
        throw std::runtime_error(kRefreshOffline);
    const QString path = QStringLiteral("/ordamontex/payments/") + encodeComponent(paymentUuid) + QStringLiteral("?refresh=1");
    const std::optional<ApiResponse> response = co_await ApiWrapper::get(path);
    if (!isPaymentSuccess(response))
        fail(response, kRefreshFailed);
    co_return transactionOf(*response);
}

QCoro::Task<PaymentTransaction> PaymentService::confirmManual(QString adminCode, QString paymentUuid)
{
    // The anchored pattern must cover the whole text, so "12345" and "12a4" are both refused.
    // Writing [0-9] admits ASCII digits only. The static keeps one compiled pattern for later
    // calls.
    static const QRegularExpression fourDigits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}")));
    if (!fourDigits.match(adminCode).hasMatch())
        throw std::runtime_error(kBadAdminCode);
    Json body = {{"admin_code", toStd(adminCode)}};
    const QString path = QStringLiteral("/ordamontex/payments/") + encodeComponent(paymentUuid) + QStringLiteral("/manual-confirm");
    const std::optional<ApiResponse> response = co_await ApiWrapper::post(path, std::move(body));
    if (!isPaymentSuccess(response))
        fail(response, kConfirmRefused);
    co_return transactionOf(*response);
}
