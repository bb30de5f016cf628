#pragma once

#include "core/deeplink/deep_link_hand_over.h"

#include <QString>

#include <optional>

class DataFolderLock;

// What a start does when another copy may already use the data folder: the
// first copy takes the folder's lock and runs; a later one gives its link (or
// a request to come forward) to the running copy and ends, and when that
// hand-over fails or times out it still ends, never as a second full copy.
class SingleInstanceStart {
public:
    enum class Outcome {
        run,         // this copy holds the lock
        handedOver,  // the running copy took the link or came forward
        alreadyOpen, // another copy holds the lock and did not answer
    };

    static Outcome claim(DataFolderLock& lock, const std::optional<QString>& link,
                         const QString& serverName = DeepLinkHandOver::defaultServerName(),
                         const DeepLinkHandOver::PeerCheck& peerCheck = &DeepLinkHandOver::isSameUser);

    // Said before a later copy ends without a hand-over.
    static constexpr const char* kAlreadyOpenMessage =
        "TiraVend est déjà ouvert sur cet ordinateur. Utilisez la fenêtre déjà ouverte.";
};
