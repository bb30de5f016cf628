/*
 * Answers the account requests from two sets that the test and the handlers share: the e-mails
 * that asked for a link and the (e-mail, device) pairs marked verified. A link request fills the
 * first set, `markVerified` fills the second, and activation and status read them. Handlers run on
 * the server's threads while the test changes the state, so each access holds the state's mutex.
 */
#include "support/fake_account_routes.h"

#include <mutex>
#include <set>
#include <utility>

using Reply = FakeBackOffice::Reply;

struct FakeAccountRoutes::State {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> verified; // (e-mail, device id)
    std::set<std::string> requested;                       // e-mails a link was sent to
    bool withTenant = true;
};

FakeAccountRoutes::FakeAccountRoutes(FakeBackOffice& server)
    : m_state(std::make_shared<State>())
{
    // The handlers capture this shared pointer and not `this`, so the state lives as long as they
    // do, even if the FakeAccountRoutes is destroyed first.
    auto state = m_state;
    server.scriptHandler("POST", "/api/v1/tiravend/account/request-verification",
        [state](const FakeBackOffice::Request& request) {
            const Json body = request.json();
            std::lock_guard lock(state->mutex);
            state->requested.insert(body.value("email", ""));
            return Reply::envelope({{"message", "Lien envoye a " + body.value("email", "")}}, "OK");
        });
    server.scriptHandler("POST", "/api/v1/tiravend/account/complete-activation",
        [state](const FakeBackOffice::Request& request) {
            const Json body = request.json();
            const std::string email = body.value("email", "");
            std::lock_guard lock(state->mutex);
            // The 409 tells whether a link is still to be requested: false for an e-mail already
            // in `requested`, true for one that never asked.
            if (state->verified.count({email, body.value("device_id", "")}) == 0)
                return Reply::envelope({{"requires_new_verification_link", state->requested.count(email) == 0}},
                    "Verification e-mail en attente.", 409);
            Json data = {{"access_token", tokenFor(email)},
                {"user", {{"id", 9}, {"name", "Awa"}, {"email", email}}},
                {"email_verified_at", "2026-12-01T10:00:00Z"}};
            // Without a tenant the key is left out altogether, not sent as an empty array.
            if (state->withTenant)
                data["tenants"] = Json::array({{{"id", 7}}});
            return Reply::envelope(data, "Compte active");
        });
    server.scriptHandler("POST", "/api/v1/tiravend/mobile/pre-register", [](const FakeBackOffice::Request&) {
        return Reply::json(201, {{"ok", true}, {"message", "Pre-inscription recue"}});
    });
    server.scriptHandler("POST", "/api/v1/tiravend/mobile/status", [state](const FakeBackOffice::Request& request) {
        const std::string email = request.json().value("email", "");
        std::lock_guard lock(state->mutex);
        bool verified = false;
        // The device is ignored here: an e-mail marked on device A reads "verified" when asked
        // from B, while activation from B still gets 409.
        for (const auto& pair : state->verified)
            verified = verified || pair.first == email;
        return Reply::json(200, {{"ok", true}, {"status", verified ? "verified" : "pending"}});
    });
}

void FakeAccountRoutes::markVerified(const std::string& email, const std::string& deviceId)
{
    std::lock_guard lock(m_state->mutex);
    m_state->verified.insert({email, deviceId});
}

void FakeAccountRoutes::grantWithoutTenant()
{
    std::lock_guard lock(m_state->mutex);
    m_state->withTenant = false;
}

std::string FakeAccountRoutes::tokenFor(const std::string& email)
{
    return "core-token-of-" + email;
}
