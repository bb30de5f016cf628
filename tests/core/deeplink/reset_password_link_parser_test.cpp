/*
 * Feeds tables of accepted and refused links to the parser and compares the token and email it
 * returns. Web links are judged against the origin held by ServerAddress, which the tests share,
 * so each test that depends on the host sets it before parsing. The last test calls two of the
 * parser's helpers directly and needs no origin.
 */
#include "core/deeplink/reset_password_link_parser.h"

#include "core/network/server_address.h"

#include <gtest/gtest.h>

namespace {

// Web links are read against the server's host, here "localhost".
class ResetPasswordLinkParserTest : public ::testing::Test {
protected:
    // Runs before each fixture test; nothing puts the old origin back afterwards.
    void SetUp() override { ServerAddress::setOriginForTesting("http://localhost:8123"); }
};

TEST_F(ResetPasswordLinkParserTest, AcceptedShapes)
{
    struct Case {
        QString link;
        QString token;
        QString email;
    };
    const Case cases[] = {
        {"tiravend://reset-password?token=abc&email=a%40b.c", "abc", "a@b.c"},
        {"  VALDRINO-TIRAVEND://anything/else?token=%20t1%20  ", "t1", ""},
        {"tiravend:///reset-password/Tok-9?email=x%40y.z", "Tok-9", "x@y.z"},
        {"tiravend://app/password/reset/T3", "T3", ""},
        {"tiravend://password/reset/T4", "T4", ""},
        {"https://localhost/reset-password/WebTok", "WebTok", ""},
        {"https://app.localhost/Reset-Password/CaseTok?email=q%40r.s", "CaseTok", "q@r.s"},
        {"http://localhost/password/reset?token=q1", "q1", ""},
        {"https://localhost/go?url=tiravend%3A%2F%2Freset-password%3Ftoken%3Dinner%26email%3Di%2540j.k",
            "inner", "i@j.k"},
        {"intent://reset-password#Intent;scheme=tiravend;S.token=frag1;S.email=f%40g.h;end", "frag1", "f@g.h"},
        {"intent://open/reset-password?token=q2#Intent;S.token=ignored;end", "q2", ""},
    };
    for (const Case& c : cases) {
        const auto link = ResetPasswordLinkParser::parse(c.link);
        // Stops the test at the first refused link, so the reads below never touch an empty
        // optional.
        ASSERT_TRUE(link.has_value()) << c.link.toStdString();
        EXPECT_EQ(link->token, c.token) << c.link.toStdString();
        EXPECT_EQ(link->email, c.email) << c.link.toStdString();
    }
}

// One bad part refuses the whole link, as with the cut-off UTF-8 email beside a good token. A
// subdomain needs its dot: app.localhost passes above, evillocalhost does not.
TEST_F(ResetPasswordLinkParserTest, RefusedLinks)
{
    const QString tooLong = "tiravend://reset-password?token=" + QString(5000, 'a');
    // Four wrappers are read; a fifth is past the nesting cap.
    QString nested = "tiravend://reset-password?token=deep";
    // Each pass encodes the whole previous link again, so each url value decodes to exactly one
    // inner link.
    for (int i = 0; i < 4; ++i)
        nested = "tiravend://x?url=" + QString::fromLatin1(QUrl::toPercentEncoding(nested));
    EXPECT_EQ(ResetPasswordLinkParser::parse(nested)->token, "deep");
    nested = "tiravend://x?url=" + QString::fromLatin1(QUrl::toPercentEncoding(nested));
    const QString refused[] = {
        "",
        "   ",
        "https://evil.example/reset-password/tok",
        "https://evillocalhost/reset-password/tok",
        "https://localhost/account?token=tok",
        "tiravend://reset-password?token=%20%20",
        "tiravend://reset-password?token=%zz",
        "tiravend://reset-password?token=abc%25zz",
        "tiravend://reset-password?token=ok&email=%E0%A4",
        "mailto:someone@example.com?token=abc",
        "intent://reset-password#Intent;S.email=a%40b.c;end",
        "intent://other#Intent;S.token=t;end",
        tooLong,
        nested,
    };
    for (const QString& link : refused)
        EXPECT_FALSE(ResetPasswordLinkParser::parse(link).has_value()) << link.left(80).toStdString();
    EXPECT_FALSE(ResetPasswordLinkParser::parse(std::nullopt).has_value());
}

// The web host follows the server setting.
TEST(ResetPasswordLinkParser, WebHostIsTheServersHost)
{
    ServerAddress::setOriginForTesting("http://127.0.0.1:8123");
    // Port 9 against 8123 shows that only the host has to match.
    EXPECT_EQ(ResetPasswordLinkParser::parse("http://127.0.0.1:9/reset-password/t")->token, "t");
    EXPECT_FALSE(ResetPasswordLinkParser::parse("https://localhost/reset-password/t").has_value());
    ServerAddress::setOriginForTesting("");
    EXPECT_EQ(ResetPasswordLinkParser::parse("https://www.api.tiravend.app/reset-password/t")->token, "t");
}

TEST(ResetPasswordLinkParser, FragmentAndFirstNonEmptyHelpers)
{
    // The value starts after the first equals sign, so a=b stays whole, and the first S.token
    // beats the later one.
    EXPECT_EQ(ResetPasswordLinkParser::_extractFromFragment("Intent;=x;S.token=a=b;S.token=c", "S.token"), "a=b");
    EXPECT_EQ(ResetPasswordLinkParser::_extractFromFragment("", "S.token"), "");
    // Missing and blank candidates are skipped, and the chosen one is trimmed.
    EXPECT_EQ(ResetPasswordLinkParser::_firstNonEmpty({std::nullopt, QString("  "), QString(" v ")}), "v");
    EXPECT_EQ(ResetPasswordLinkParser::_firstNonEmpty({std::nullopt}), "");
}

} // namespace
