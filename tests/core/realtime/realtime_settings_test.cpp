/*
 * Checks how a key and an address become the socket's URL. Construction accepts unusable values;
 * socketUrl() judges them when called and throws std::invalid_argument. The environment test
 * changes process-wide variables, so it clears them before and after use.
 */
#include "core/realtime/realtime_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

// TLS anywhere; plain text only to this machine; a bare origin only.
TEST(RealtimeSettings, SocketUrlAcceptsTlsOrLoopbackOnly)
{
    struct Case {
        const char* url;
        bool accepted;
    };
    for (const Case& c : {Case{"wss://realtime.example.org:443", true}, Case{"ws://127.0.0.1:6001", true},
             Case{"ws://localhost:6001/", true}, Case{"ws://[::1]:6001", true}, Case{"ws://10.0.0.5:6001", false},
             Case{"ws://realtime.example.org", false}, Case{"https://realtime.example.org", false},
             Case{"wss://realtime.example.org/app/other", false}, Case{"wss://user:pw@realtime.example.org", false},
             Case{"wss://realtime.example.org?x=1", false}, Case{"not a url", false}}) {
        // The key is the same usable one throughout, so a throw can only come from the address.
        const RealtimeSettings settings{QStringLiteral("abcdefgh"), QString::fromLatin1(c.url)};
        if (c.accepted) {
            EXPECT_NO_THROW(settings.socketUrl()) << c.url;
        } else {
            EXPECT_THROW(settings.socketUrl(), std::invalid_argument) << c.url;
        }
    }
}

TEST(RealtimeSettings, SocketUrlCarriesTheKeyAndTheProtocol)
{
    const RealtimeSettings settings{QStringLiteral("abcdefgh"), QStringLiteral("ws://127.0.0.1:6001")};
    EXPECT_EQ(settings.socketUrl().toString(),
        "ws://127.0.0.1:6001/app/abcdefgh?protocol=7&client=tiravend-qt&version=10.3.0&flash=false");
    // A key cannot reach the path or the query beyond its own segment.
    const RealtimeSettings odd{QStringLiteral("a/b?c"), QStringLiteral("ws://127.0.0.1:6001")};
    // path() decodes by default, which would hide whether the slash and question mark were
    // escaped.
    EXPECT_EQ(odd.socketUrl().path(QUrl::FullyEncoded), "/app/a%2Fb%3Fc");
}

// No key is the build without the channel; without an address the cluster's TLS host is used.
TEST(RealtimeSettings, EnvironmentGivesKeyAndDefaultAddress)
{
    qunsetenv("TIRAVEND_REALTIME_KEY");
    qunsetenv("TIRAVEND_REALTIME_URL");
    const RealtimeSettings off = RealtimeSettings::fromEnvironment();
    EXPECT_FALSE(off.enabled());
    // The default address is filled in even here, so the empty key alone makes this throw.
    EXPECT_THROW(off.socketUrl(), std::invalid_argument);
    const QUrl fallback(off.url);
    EXPECT_EQ(fallback.scheme(), "wss");
    EXPECT_EQ(fallback.port(), 443);
    EXPECT_TRUE(fallback.host().contains("mt1"));

    // The blanks around the key must be trimmed: " abcdefgh " is read as "abcdefgh".
    qputenv("TIRAVEND_REALTIME_KEY", " abcdefgh ");
    qputenv("TIRAVEND_REALTIME_URL", "ws://127.0.0.1:6001");
    const RealtimeSettings on = RealtimeSettings::fromEnvironment();
    qunsetenv("TIRAVEND_REALTIME_KEY");
    qunsetenv("TIRAVEND_REALTIME_URL");
    EXPECT_TRUE(on.enabled());
    EXPECT_EQ(on.key, "abcdefgh");
    EXPECT_EQ(on.url, "ws://127.0.0.1:6001");
}
