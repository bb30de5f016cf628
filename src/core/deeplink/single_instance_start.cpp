/*
 * The folder lock alone decides whether this copy runs. Only when it is refused is anything sent,
 * a missing link as an empty string, and the answer picks the outcome.
 */
#include "core/deeplink/single_instance_start.h"

#include "core/platform/data_folder_lock.h"

SingleInstanceStart::Outcome SingleInstanceStart::claim(DataFolderLock& lock, const std::optional<QString>& link,
                                                        const QString& serverName,
                                                        const DeepLinkHandOver::PeerCheck& peerCheck)
{
    if (lock.tryLock())
        return Outcome::run;
    const bool taken = DeepLinkHandOver::sendToRunningInstance(link.value_or(QString()), serverName, peerCheck);
    return taken ? Outcome::handedOver : Outcome::alreadyOpen;
}
