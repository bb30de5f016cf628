#include "models/local_tiravend_account.h"

#include "core/values/record_error.h"
#include "core/values/sync_time.h"

#include <QUuid>

namespace {

std::optional<QString> textField(const Json& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw RecordError(std::string("LocalTiravendAccount: ") + key + " is not text");
    return toQt(found->get<std::string>());
}

} // namespace

bool LocalTiravendAccount::isVerified() const
{
    return status == QLatin1String("verified") || status == QLatin1String("core_verified");
}

Json LocalTiravendAccount::toJson() const
{
    Json out = Json::object();
    out["id"] = toStd(id);
    out["name"] = toStd(name);
    out["email"] = toStd(email);
    out["phone"] = toStd(phone);
    out["sector_code"] = toStd(sectorCode);
    out["sector_label"] = toStd(sectorLabel);
    out["status"] = toStd(status);
    out["created_at"] = toStd(createdAt);
    out["password_salt"] = toStd(passwordSalt);
    out["password_hash"] = toStd(passwordHash);
    return out;
}

LocalTiravendAccount LocalTiravendAccount::fromJson(const Json& map)
{
    LocalTiravendAccount account;
    account.id = textField(map, "id").value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    account.name = textField(map, "name").value_or(QString());
    account.email = textField(map, "email").value_or(QString());
    account.phone = textField(map, "phone").value_or(QString());
    account.sectorCode = textField(map, "sector_code").value_or(QString());
    account.sectorLabel = textField(map, "sector_label").value_or(QString());
    account.status = textField(map, "status").value_or(QStringLiteral("local_unverified"));
    account.createdAt = textField(map, "created_at").value_or(SyncTime::nowLocalIso());
    account.passwordSalt = textField(map, "password_salt").value_or(QString());
    account.passwordHash = textField(map, "password_hash").value_or(QString());
    account.password = textField(map, "password").value_or(QString());
    return account;
}
