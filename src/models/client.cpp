/*
 * Converts a customer between JSON and the struct, with one key per field. Only the UUID has a
 * second accepted spelling, `clientUuid`, which is not written back.
 */
#include "models/client.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"
#include "models/record_readers.h"

Client Client::fromJson(const Json& map)
{
    // Designated initializers must follow the order in which Client declares its fields, so a new
    // field takes the same position in both places.
    return {
        .id = safeInt(recordField(map, "id")),
        .nom = requiredRecordText(map, "nom", "Client"),
        .telephone = optionalText(map, {"telephone"}),
        .email = optionalText(map, {"email"}),
        .adresse = optionalText(map, {"adresse"}),
        .actif = recordFlag(recordField(map, "actif")),
        .createdAt = recordDateTime(map, "created_at"),
        .updatedAt = recordDateTime(map, "updated_at"),
        .clientUuid = optionalText(map, {"client_uuid", "clientUuid"}),
    };
}

Json Client::toJson() const
{
    return {
        {"id", id},
        {"nom", nom},
        {"telephone", orNull(telephone)},
        {"email", orNull(email)},
        {"adresse", orNull(adresse)},
        {"actif", actif},
        {"created_at", dateTimeJson(createdAt)},
        {"updated_at", dateTimeJson(updatedAt)},
        {"client_uuid", orNull(clientUuid)},
    };
}
