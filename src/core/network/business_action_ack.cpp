/*
 * Checks a decoded answer step by step and fills the acknowledgement only once the checks have
 * passed, so a refusal never leaves a half-filled object. Each refusal goes through refuse(),
 * which throws. The type, uuid and impact are read last and their content is not checked against
 * anything.
 */
#include "core/network/business_action_ack.h"

#include "core/utils/product_id_utils.h"
#include "core/utils/value_text.h"

#include <stdexcept>

namespace {

// Accepts a number or text such as "42". A missing or unreadable id becomes 0, which
// fromResponse() refuses as not positive.
qint64 serverIdOf(const Json& ack)
{
    const Json* value = firstNonNull(ack, {"server_id"});
    if (value == nullptr)
        return 0;
    if (value->is_number_integer())
        return value->get<qint64>();
    return parseWholeNumber(valueText(*value)).value_or(0);
}

[[noreturn]] void refuse(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace

BusinessActionAck BusinessActionAck::fromResponse(const Json& body, const QString& operation, qint64 expectedServerId)
{
    const Json* ack = body.is_object() ? firstNonNull(body, {"ack"}) : nullptr;
    if (ack == nullptr || !ack->is_object())
        refuse(QStringLiteral("Le serveur na pas confirme laction metier."));

    const QString readOperation = toQt(textOr(*ack, {"operation"}));
    const QString readStatus = toQt(textOr(*ack, {"status"})).toLower();
    const qint64 serverId = serverIdOf(*ack);
    if (readOperation != operation || readStatus != QLatin1String("applied") || serverId <= 0)
        refuse(QStringLiteral("Confirmation serveur invalide pour %1.").arg(operation));
    // With 7 expected, an answer for 9 is refused; with 0 expected, any positive id passes.
    if (expectedServerId >= 1 && expectedServerId != serverId)
        refuse(QStringLiteral("La confirmation serveur ne correspond pas a lelement traite."));

    BusinessActionAck result;
    result.m_operation = readOperation;
    result.m_status = readStatus;
    result.m_serverId = serverId;
    result.m_entityType = toQt(textOr(*ack, {"entity_type"}));
    const QString uuid = toQt(textOr(*ack, {"entity_uuid"}));
    // A blank uuid counts as absent; any other is kept untrimmed.
    if (!uuid.trimmed().isEmpty())
        result.m_entityUuid = uuid;
    // Anything but an object leaves m_impact as the empty object.
    if (const Json* impact = firstNonNull(*ack, {"impact"}); impact != nullptr && impact->is_object())
        result.m_impact = *impact;
    return result;
}
