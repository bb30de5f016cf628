/*
 * Checks the guide, download, manual, mail and messaging links against the members of
 * SupportContactSettings they are built from, with and without a text to carry. Only the paths are
 * spelled out here.
 */
#include "core/values/support_contact_settings.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Every link comes from the settings alone; texts are percent-encoded so they
// cannot add a parameter or change the address.
TEST(SupportContactSettingsTest, LinksAreBuiltFromTheSettingsOnly)
{
    const QString site = SupportContactSettings::webSite;
    EXPECT_EQ(SupportContactSettings::guideUrl().toString(), site + "/tiravend/guide");
    EXPECT_EQ(SupportContactSettings::downloadsUrl().toString(), site + "/tiravend/telechargements");
    EXPECT_EQ(SupportContactSettings::manualUrl().toString(), site + "/tiravend/manuel");
    EXPECT_EQ(SupportContactSettings::mailUrl().toString(), "mailto:" + SupportContactSettings::email);
    EXPECT_EQ(SupportContactSettings::messagingUrl().toString(),
              SupportContactSettings::messagingWebHost + "/" + SupportContactSettings::phoneDigits);

    // Left raw, the & would start a second parameter and the # would move "top" out of the query
    // into the fragment.
    const QUrl message = SupportContactSettings::messagingUrl("Bonjour & merci?x=1#top");
    EXPECT_EQ(message.host(), QUrl(SupportContactSettings::messagingWebHost).host());
    EXPECT_EQ(message.fragment(), QString());
    EXPECT_EQ(message.query(QUrl::FullyDecoded), "text=Bonjour & merci?x=1#top");
    // The decoded query above cannot tell a raw & from an encoded one; this form can.
    EXPECT_TRUE(message.toString(QUrl::FullyEncoded).endsWith("Bonjour%20%26%20merci%3Fx%3D1%23top"));

    const QUrl mail = SupportContactSettings::mailUrl("Caisse & stock");
    EXPECT_EQ(mail.path(), SupportContactSettings::email);
    EXPECT_TRUE(mail.toString(QUrl::FullyEncoded).endsWith("subject=Caisse%20%26%20stock"));

    // The number is held twice, once for display and once as bare digits for the link, so both
    // must change together.
    QString digits = SupportContactSettings::phoneDisplay;
    digits.remove(QRegularExpression("[^0-9]"));
    EXPECT_EQ(digits, SupportContactSettings::phoneDigits);
}

} // namespace
