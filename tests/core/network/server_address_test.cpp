#include "core/network/server_address.h"

#include "core/network/api_client.h"
#include "support/await_task.h"
#include "support/console_capture.h"
#include "support/diagnostic_log.h"
#include "support/fake_back_office.h"

#include <gtest/gtest.h>

#include <QCommandLineParser>

#include <memory>

using testsupport::awaitTask;

namespace {

// The parser the program builds at start-up, given these arguments.
std::unique_ptr<QCommandLineParser> programParser(const QStringList& arguments)
{
    auto parser = std::make_unique<QCommandLineParser>();
    parser->addHelpOption();
    ServerAddress::addCommandLineOption(*parser);
    EXPECT_TRUE(parser->parse(QStringList{"tiravend"} + arguments)) << parser->errorText().toStdString();
    return parser;
}

// Restores the variable as it was when the test ends.
struct EnvironmentValue {
    explicit EnvironmentValue(const QByteArray& value, const char* name = ServerAddress::kEnvironmentVariable)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    const char* m_name;
    QByteArray m_previous;
    bool m_wasSet;
};

// https reaches any host; http only this machine; an origin carries nothing
// but scheme, host and port.
TEST(ServerAddress, OriginAcceptanceTable)
{
    const struct {
        const char* text;
        const char* origin; // nullptr: refused
    } cases[] = {
        {"https://back.example.com", "https://back.example.com"},
        {"https://back.example.com:8443/", "https://back.example.com:8443"},
        {"HTTPS://Back.Example.com", "https://back.example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.10.0.3", "http://127.10.0.3"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://localhost:3000", "http://localhost:3000"},
        {" https://back.example.com ", "https://back.example.com"},
        {"http://192.168.1.20:8080", nullptr},
        {"http://10.0.0.1", nullptr},
        {"http://back.example.com", nullptr},
        {"https://back.example.com/api", nullptr},
        {"https://back.example.com?x=1", nullptr},
        {"https://back.example.com#top", nullptr},
        {"https://user@back.example.com", nullptr},
        {"https://user:secret@back.example.com", nullptr},
        {"http://user@127.0.0.1", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"not an address", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"back.example.com", nullptr},
        {"https://", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = ServerAddress::parseOrigin(QString::fromUtf8(c.text));
        if (c.origin == nullptr) {
            EXPECT_FALSE(parsed.accepted()) << c.text << " gave " << parsed.origin.toStdString();
            EXPECT_FALSE(parsed.refusal.isEmpty()) << c.text;
        } else {
            EXPECT_TRUE(parsed.accepted()) << c.text << ": " << parsed.refusal.toStdString();
            EXPECT_EQ(parsed.origin, QString::fromUtf8(c.origin)) << c.text;
        }
    }
}

// The option wins over the environment; the environment serves when no option is given.
TEST(ServerAddress, OptionFirstThenEnvironment)
{
    ServerAddress::setOriginForTesting({});
    const EnvironmentValue environment("https://env.example.com");
    EXPECT_TRUE(ServerAddress::applySetting(*programParser({"--server-url", "https://option.example.com"})));
    EXPECT_EQ(ServerAddress::apiBase(), "https://option.example.com/api/v1");
    EXPECT_TRUE(ServerAddress::applySetting(*programParser({})));
    EXPECT_EQ(ServerAddress::origin(), "https://env.example.com");
}

// A refused value says so in one console line naming it and why, is logged,
// and the default stays; a password written into it is shown nowhere.
TEST(ServerAddress, RefusedValueKeepsTheDefault)
{
    ServerAddress::setOriginForTesting({});
    ConsoleCapture console;
    EXPECT_FALSE(ServerAddress::applySetting(*programParser({"--server-url=http://192.168.1.20:8080"})));
    EXPECT_EQ(ServerAddress::origin(), ServerAddress::kOrigin);
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines().front().startsWith("SERVER_URL_REFUSED:"));
    EXPECT_TRUE(console.lines().front().contains("http://192.168.1.20:8080"));
    EXPECT_TRUE(console.lines().front().contains("only allowed for this machine"));
    const Json logged = testsupport::lastLoggedEvent("SERVER_URL_REFUSED");
    EXPECT_EQ(logged["value"], "http://192.168.1.20:8080");
    EXPECT_EQ(logged["source"], "--server-url");

    const EnvironmentValue environment("https://user:hunter2@back.example.com");
    EXPECT_FALSE(ServerAddress::applySetting(*programParser({})));
    EXPECT_EQ(ServerAddress::origin(), ServerAddress::kOrigin);
    EXPECT_EQ(console.lines().size(), 2);
    EXPECT_FALSE(console.lines().back().contains("hunter2"));
    EXPECT_EQ(testsupport::lastLoggedEvent("SERVER_URL_REFUSED")["source"], "TIRAVEND_SERVER_URL");
    EXPECT_EQ(testsupport::lastLoggedEvent("SERVER_URL_REFUSED").dump().find("hunter2"), std::string::npos);
}

// The outside check address is a setting like the server's: the option, else
// the environment; the same scheme rule with a path allowed; a refused value
// is said and logged and the address in use stays.
TEST(ServerAddress, CheckAddressIsASetting)
{
    const struct {
        const char* text;
        const char* url; // nullptr: refused
    } cases[] = {
        {"https://check.shop.example/generate_204", "https://check.shop.example/generate_204"},
        {"http://127.0.0.1:9000/ok?x=1", "http://127.0.0.1:9000/ok?x=1"},
        {"http://192.168.1.1/generate_204", nullptr},
        {"https://user:pw@check.example/x", nullptr},
        {"https://check.example/x#part", nullptr},
        {"ftp://check.example/x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto parsed = ServerAddress::parseCheckUrl(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.accepted(), c.url != nullptr) << c.text;
        if (c.url != nullptr) {
            EXPECT_EQ(parsed.origin, QString::fromUtf8(c.url)) << c.text;
        }
    }

    ServerAddress::setOutsideCheckUrlForTesting({});
    EXPECT_FALSE(ServerAddress::applySetting(*programParser({"--check-url", "http://127.0.0.1:9/ok"})));
    EXPECT_EQ(ServerAddress::outsideCheckUrl(), "http://127.0.0.1:9/ok");
    {
        const EnvironmentValue environment("https://env.check.example/204", ServerAddress::kCheckEnvironmentVariable);
        ServerAddress::applySetting(*programParser({}));
        EXPECT_EQ(ServerAddress::outsideCheckUrl(), "https://env.check.example/204");
    }
    ConsoleCapture console;
    ServerAddress::applySetting(*programParser({"--check-url=http://10.0.0.1/generate_204"}));
    EXPECT_EQ(ServerAddress::outsideCheckUrl(), "https://env.check.example/204");
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines().front().contains("http://10.0.0.1/generate_204"));
    EXPECT_EQ(testsupport::lastLoggedEvent("SERVER_URL_REFUSED")["source"], "--check-url");
    EXPECT_TRUE(programParser({})->helpText().contains("--check-url <URL>"));
}

// `tiravend --help` lists the option.
TEST(ServerAddress, HelpListsTheOption)
{
    const auto parser = programParser({});
    EXPECT_TRUE(parser->helpText().contains("--server-url <URL>"));
}

// Started with --server-url pointing at a server on this machine, the
// program's first request arrives there.
TEST(ServerAddress, FirstRequestReachesTheServerGivenOnTheCommandLine)
{
    FakeBackOffice server;
    server.script("GET", "/api/v1/produits", FakeBackOffice::Reply::envelope(Json::array()));
    ASSERT_TRUE(ServerAddress::applySetting(*programParser({"--server-url", server.origin()})));
    EXPECT_EQ(awaitTask(ApiClient::get("/produits")).statusCode, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().path, "/api/v1/produits");
}

} // namespace
