/*
 * Simulates the billing settings and the one-time setup of an administrator code with handlers
 * scripted on a FakeBackOffice. The handlers and the accessors share one State, whose mutex is
 * needed because the server answers on its own thread while the test reads or replaces the
 * settings. The code's flags live in the same JSON as the billing fields, so a successful setup
 * shows in the next GET.
 */
#include "support/fake_settings_routes.h"

#include "support/fake_back_office.h"

#include <algorithm>
#include <cctype>
#include <mutex>

using Reply = FakeBackOffice::Reply;

struct FakeSettingsRoutes::State {
    std::mutex mutex;
    Json settings;
};

namespace {

// The code must be a string: "0042" passes, while the number 1234 is refused.
bool isFourDigits(const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    // `std::isdigit` is undefined for negative values, hence the unsigned char parameter.
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

} // namespace

FakeSettingsRoutes::FakeSettingsRoutes(FakeBackOffice& server, Json settings)
    : m_server(server)
    , m_state(std::make_shared<State>())
{
    m_state->settings = std::move(settings);
    install();
}

Json FakeSettingsRoutes::defaultSettings()
{
    return Json{{"etablissement_nom", "Boutique Serveur"}, {"adresse", "Av. du Port 3"}, {"telephone", "+243 810 000 000"},
        {"email", "contact@serveur.test"}, {"id_nat", "01-23"}, {"rccm", "CD/KIN/1"}, {"nif", "A123"}, {"devise", "FC"},
        {"currency", "FC"}, {"tva_percent", 16.0}, {"pied_facture", "Merci"}, {"signature_facture", "Signe serveur"},
        {"signature_ticket", "Ticket serveur"}, {"admin_code_configured", false}, {"admin_code_locked", false},
        {"admin_code_configured_at", nullptr}};
}

void FakeSettingsRoutes::install()
{
    // The handlers capture the shared state and not `this`, so they stay valid on the server after
    // this object is gone. Installing again reuses the same state and keeps the current settings.
    const std::shared_ptr<State> state = m_state;
    m_server.scriptHandler("GET", kFacturationPath, [state](const FakeBackOffice::Request&) {
        std::lock_guard lock(state->mutex);
        return Reply::envelope(state->settings);
    });
    m_server.scriptHandler("POST", kFacturationPath, [state](const FakeBackOffice::Request& request) {
        const Json body = request.json();
        if (!body.is_object())
            return Reply::json(422, {{"message", "Corps invalide."}});
        std::lock_guard lock(state->mutex);
        for (const auto& [key, value] : body.items()) {
            // `rfind` at position 0 is a prefix test: `devise` is stored, `admin_code_locked` is
            // ignored, so saving the billing form cannot alter the code's flags. Members absent
            // from the body keep their value.
            if (key.rfind("admin_code", 0) != 0)
                state->settings[key] = value;
        }
        return Reply::envelope(state->settings, "Parametres enregistres");
    });
    m_server.scriptHandler("POST", kAdminCodePath, [state](const FakeBackOffice::Request& request) {
        const Json body = request.json();
        // A body that is not an object leaves both values null. They would compare equal, so it is
        // the digit check that refuses them.
        const Json code = body.is_object() ? body.value("admin_code", Json()) : Json();
        const Json confirmation = body.is_object() ? body.value("admin_code_confirmation", Json()) : Json();
        if (!isFourDigits(code) || code != confirmation)
            return Reply::json(422, {{"message", "Code administrateur invalide."}});
        std::lock_guard lock(state->mutex);
        // Checked and set under one lock, so only one of two competing requests can get 201. The
        // format is checked earlier, so a malformed code gets 422 even when one is already
        // configured.
        if (state->settings.value("admin_code_configured", false))
            return Reply::json(409, {{"message", "Le code administrateur est deja configure."}});
        state->settings["admin_code_configured"] = true;
        state->settings["admin_code_locked"] = true;
        state->settings["admin_code_configured_at"] = kConfiguredAt;
        return Reply::json(201, {{"status", "success"}, {"message", "Code administrateur configure."}});
    });
}

Json FakeSettingsRoutes::settings() const
{
    std::lock_guard lock(m_state->mutex);
    // The copy is made before the lock is released, so a handler cannot change the settings
    // halfway through it.
    return m_state->settings;
}

void FakeSettingsRoutes::setSettings(Json settings)
{
    std::lock_guard lock(m_state->mutex);
    // Replaces the whole object, flags included: passing `admin_code_configured` as true makes the
    // next well-formed code answer 409.
    m_state->settings = std::move(settings);
}
