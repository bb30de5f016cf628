#include "models/login_response.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "core/values/record_error.h"
#include "models/record_readers.h"

namespace {

// An integer as it comes, a text when it is a whole number; a real (12.0) is no id.
std::optional<std::int64_t> firstTenantId(const Json& tenants)
{
    if (tenants.empty() || !tenants.front().is_object())
        return std::nullopt;
    const Json& id = recordField(tenants.front(), "id");
    if (!id.is_number_integer() && !id.is_string())
        return std::nullopt;
    return safeIntNullable(id);
}

} // namespace

LoginResponse LoginResponse::fromJson(const Json& answer)
{
    LoginResponse r;
    const Json& tenants = recordField(answer, "tenants");
    if (!tenants.is_null() && !tenants.is_array())
        throw RecordError("LoginResponse.tenants: expected a list");
    if (tenants.is_array())
        r.tenantId = firstTenantId(tenants);

    r.token = textOr(answer, {"token", "access_token", "plainTextToken", "plain_text_token", "api_token"});
    r.user = User::fromJson(recordField(answer, "user"));

    // The device map's own UUID wins over the one at the root.
    const Json& device = recordField(answer, "device");
    r.deviceUuid = optionalText(device, {"uuid", "device_uuid"});
    if (!r.deviceUuid)
        r.deviceUuid = optionalText(answer, {"device_uuid"});
    return r;
}
