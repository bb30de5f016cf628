/*
 * Plays the sign-in server with a table of accounts, a set of live tokens and a table of unused
 * Google tickets. A password sign-in or a ticket exchange puts a token in the set, the session
 * check looks it up and sign-out removes it. The Google page issues the ticket that the exchange
 * later consumes, and ties it to the caller's `app_state`. The test and the handlers share this
 * state under one mutex.
 */
#include "support/fake_auth_routes.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <set>

using Reply = FakeBackOffice::Reply;

struct FakeAuthRoutes::State {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, bool>> accounts; // e-mail → password, signed in elsewhere
    std::map<std::string, std::string> ticketStates;               // issued ticket → its state
    std::set<std::string> tokens;
    std::string googleError;
    std::string googleMessage;
    // Only grows, so tickets are "ticket-1", "ticket-2" and so on, and a used one does not come
    // back.
    int issued = 0;
};

namespace {

// The user id and the tenant are the same whoever signs in; only the e-mail and the token vary.
Reply signedIn(const std::string& email, const std::string& token)
{
    return Reply::envelope({{"access_token", token},
                               {"user", {{"id", 5}, {"name", "Awa"}, {"email", email}}},
                               {"tenants", Json::array({{{"id", 7}}})}},
        "Connexion reussie");
}

Reply refusal(int status, const std::string& message)
{
    return Reply::json(status, {{"message", message}});
}

} // namespace

FakeAuthRoutes::FakeAuthRoutes(FakeBackOffice& server)
    : m_state(std::make_shared<State>())
{
    auto state = m_state;
    server.scriptHandler("POST", "/api/v1/auth/login", [state](const FakeBackOffice::Request& request) {
        const Json body = request.json();
        const std::string email = body.value("email", "");
        std::lock_guard lock(state->mutex);
        const auto account = state->accounts.find(email);
        // An unknown e-mail and a wrong password get the same 401.
        if (account == state->accounts.end() || account->second.first != body.value("password", ""))
            return refusal(401, "Identifiants invalides.");
        // Checked after the password, so a wrong password gives 401 even for an account signed in
        // elsewhere. Forcing does not clear the flag: the next sign-in without `force` is refused
        // again.
        if (account->second.second && !body.value("force", false))
            return refusal(403, "Ce compte est deja connecte sur un autre appareil.");
        // The token depends on the e-mail alone, so repeated sign-ins share one entry and a single
        // sign-out ends them all.
        state->tokens.insert(tokenFor(email));
        return signedIn(email, tokenFor(email));
    });
    for (const char* path : {"/api/v1/auth/me", "/api/v1/me"}) {
        server.scriptHandler("GET", path, [state](const FakeBackOffice::Request& request) {
            const std::string header = request.header("Authorization");
            std::lock_guard lock(state->mutex);
            // `rfind` from position 0 is a prefix test, and 7 is the length of "Bearer " with its
            // space. The scheme is matched with its exact case.
            const bool known = header.rfind("Bearer ", 0) == 0 && state->tokens.count(header.substr(7)) > 0;
            return known ? Reply::envelope({{"id", 5}}) : refusal(401, "Unauthenticated.");
        });
    }
    server.scriptHandler("POST", "/api/v1/auth/logout", [state](const FakeBackOffice::Request& request) {
        const std::string header = request.header("Authorization");
        std::lock_guard lock(state->mutex);
        // Sign-out succeeds even with no header or an unknown token; there is then nothing to
        // erase.
        if (header.rfind("Bearer ", 0) == 0)
            state->tokens.erase(header.substr(7));
        return Reply::envelope(nullptr, "Deconnecte");
    });
    server.scriptHandler("GET", "/auth/google", [state](const FakeBackOffice::Request& request) {
        httplib::Params params;
        // `request.query` is the raw text after '?', so the names and values are percent-decoded
        // here.
        httplib::detail::parse_query_text(request.query, params);
        const auto value = [&params](const std::string& key) {
            const auto it = params.find(key);
            return it == params.end() ? std::string() : it->second;
        };
        if (value("desktop") != "1" || value("return_url").empty())
            return Reply::text(400, "desktop flow only");
        std::lock_guard lock(state->mutex);
        // `app_state` was decoded above and must be encoded again, or an '&' in it would split the
        // address. The "?" is added unconditionally, so `return_url` must have no query of its
        // own.
        std::string location = value("return_url") + "?state=" + httplib::detail::encode_query_param(value("app_state"));
        if (!state->googleError.empty()) {
            location += "&error=" + httplib::detail::encode_query_param(state->googleError)
                + "&message=" + httplib::detail::encode_query_param(state->googleMessage);
        } else {
            // With `app_state` "abc", the first visit stores "ticket-1" → "abc" and redirects with
            // "?state=abc&ticket=ticket-1".
            const std::string ticket = "ticket-" + std::to_string(++state->issued);
            state->ticketStates[ticket] = value("app_state");
            location += "&ticket=" + ticket;
        }
        return Reply::redirect(location);
    });
    server.scriptHandler("POST", "/api/v1/auth/google/windows/exchange", [state](const FakeBackOffice::Request& request) {
        const Json body = request.json();
        std::lock_guard lock(state->mutex);
        const auto issued = state->ticketStates.find(body.value("ticket", ""));
        // The ticket is erased only after its state matches, so a wrong state leaves it usable,
        // while a second exchange of the same ticket gets 401.
        if (issued == state->ticketStates.end() || issued->second != body.value("state", ""))
            return refusal(401, "Ticket Google invalide ou expire.");
        state->ticketStates.erase(issued);
        const std::string email = "google@tiravend.test";
        state->tokens.insert(tokenFor(email));
        return signedIn(email, tokenFor(email));
    });
}

// Adding an e-mail again replaces its password and its flag.
void FakeAuthRoutes::addAccount(const std::string& email, const std::string& password, bool signedInElsewhere)
{
    std::lock_guard lock(m_state->mutex);
    m_state->accounts[email] = {password, signedInElsewhere};
}

// An empty `error` makes the Google page issue tickets again.
void FakeAuthRoutes::refuseGoogle(const std::string& error, const std::string& message)
{
    std::lock_guard lock(m_state->mutex);
    m_state->googleError = error;
    m_state->googleMessage = message;
}

std::string FakeAuthRoutes::tokenFor(const std::string& email)
{
    return "token-of-" + email;
}
