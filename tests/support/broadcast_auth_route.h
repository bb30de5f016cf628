#pragma once

#include "support/fake_back_office.h"

#include <map>
#include <string>

namespace testsupport {

// Makes the fake back office answer POST "/broadcasting/auth" as the server
// does: the form's socket_id and channel_name signed with the secret of
// FakeRealtimeServer ({"auth": "<key>:<signature>"}). A channel listed in
// `perChannel` gets that reply instead. Calling it again replaces the route.
void scriptBroadcastAuth(FakeBackOffice& office, std::map<std::string, FakeBackOffice::Reply> perChannel = {});

} // namespace testsupport
