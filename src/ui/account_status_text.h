#pragma once

#include <QString>

// The French words for the status codes the account and its provisioning keep
// ("PROVISIONING_QUEUED", "local_unverified", ...): a code is never shown raw.
// A text that is not one of the codes is returned unchanged.
QString accountStatusText(const QString& code);
