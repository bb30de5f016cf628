/*
 * Converts a local account to and from its JSON entry through one table, `kStored`, that pairs
 * each key with its member. Writing walks the table, and reading walks it again over defaults that
 * were set beforehand. The clear password stays outside the table, which is what keeps it out of
 * the written form.
 */
#include "models/local_tiravend_account.h"

#include "core/values/record_error.h"
#include "core/values/sync_time.h"

#include <QUuid>

#include <array>
#include <utility>

namespace {

// The error names the key but not the value, which may be a password.
std::optional<QString> textField(const Json& map, const char* key)
{
    const auto found = map.find(key);
    if (found == map.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw RecordError(std::string("LocalTiravendAccount: ") + key + " is not text");
    return toQt(found->get<std::string>());
}

// The stored keys, in the order they are written; the clear password is only read.
constexpr std::array<std::pair<const char*, QString LocalTiravendAccount::*>, 10> kStored = {{
    {"id", &LocalTiravendAccount::id},
    {"name", &LocalTiravendAccount::name},
    {"email", &LocalTiravendAccount::email},
    {"phone", &LocalTiravendAccount::phone},
    {"sector_code", &LocalTiravendAccount::sectorCode},
    {"sector_label", &LocalTiravendAccount::sectorLabel},
    {"status", &LocalTiravendAccount::status},
    {"created_at", &LocalTiravendAccount::createdAt},
    {"password_salt", &LocalTiravendAccount::passwordSalt},
    {"password_hash", &LocalTiravendAccount::passwordHash},
}};

} // namespace

bool LocalTiravendAccount::isVerified() const
{
    // Exact match: letter case and surrounding blanks count.
    return status == QLatin1String("verified") || status == QLatin1String("core_verified");
}

Json LocalTiravendAccount::toJson() const
{
    Json out = Json::object();
    for (const auto& [key, member] : kStored)
        out[key] = toStd(this->*member);
    return out;
}

LocalTiravendAccount LocalTiravendAccount::fromJson(const Json& map)
{
    // The defaults of absent or null keys; the others start empty.
    LocalTiravendAccount account;
    // Set before the loop so that stored values replace them. An empty text counts as stored and
    // replaces them too; an entry without an id gets a different one at each read until it is
    // written back.
    account.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    account.createdAt = SyncTime::nowLocalIso();
    for (const auto& [key, member] : kStored) {
        if (std::optional<QString> text = textField(map, key))
            account.*member = std::move(*text);
    }
    account.password = textField(map, "password").value_or(QString());
    return account;
}
