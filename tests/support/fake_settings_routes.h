#pragma once

#include "core/utils/json.h"

#include <memory>

class FakeBackOffice;

// The back office's settings routes on a FakeBackOffice, with their state:
// GET "/ordamontex/settings/facturation" answers {"data": <settings>}, its
// POST stores the body's members, and POST "/ordamontex/settings/admin-code"
// accepts one well-formed code (4 digits, confirmed) and then refuses with 409.
// The code itself is kept nowhere; only the flags change. Scripting one of the
// routes on the server replaces it until `install` is called again.
class FakeSettingsRoutes final {
public:
    static constexpr const char* kFacturationPath = "/api/v1/ordamontex/settings/facturation";
    static constexpr const char* kAdminCodePath = "/api/v1/ordamontex/settings/admin-code";
    static constexpr const char* kConfiguredAt = "2026-03-02T10:15:00.000000Z";

    explicit FakeSettingsRoutes(FakeBackOffice& server, Json settings = defaultSettings());

    void install();
    // The server's copy of the billing settings.
    Json settings() const;
    void setSettings(Json settings);

    static Json defaultSettings();

private:
    struct State;
    FakeBackOffice& m_server;
    std::shared_ptr<State> m_state;
};
