#pragma once

#include "support/fake_back_office.h"

#include <memory>
#include <string>

// The back office's sign-in side on a FakeBackOffice: e-mail sign-in for the
// accounts added here, the session check, sign-out, the Google page of the
// desktop flow (it sends the browser back to the return address with the
// state and a fresh one-use ticket) and the ticket exchange.
class FakeAuthRoutes final {
public:
    explicit FakeAuthRoutes(FakeBackOffice& server);

    // `signedInElsewhere`: sign-in is refused with a session message unless forced.
    void addAccount(const std::string& email, const std::string& password, bool signedInElsewhere = false);
    // The Google page sends the browser back with this error instead of a ticket.
    void refuseGoogle(const std::string& error, const std::string& message);

    // The bearer token the next successful sign-in or exchange returns.
    static std::string tokenFor(const std::string& email);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
