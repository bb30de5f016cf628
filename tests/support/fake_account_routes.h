#pragma once

#include "support/fake_back_office.h"

#include <memory>
#include <string>

// The back office's local-account side on a FakeBackOffice: the verification
// e-mail request, the activation, the pre-registration and the verification
// status ("verified" once the e-mail is marked on any device). Activation is granted only for an
// (e-mail, device) pair that the test has marked verified, so no test ever
// gets a session on the strength of an e-mail alone.
class FakeAccountRoutes final {
public:
    explicit FakeAccountRoutes(FakeBackOffice& server);

    // The owner of `email` opened the link sent to the device `deviceId`.
    void markVerified(const std::string& email, const std::string& deviceId);
    // Granted activations name no tenant.
    void grantWithoutTenant();

    static std::string tokenFor(const std::string& email);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
