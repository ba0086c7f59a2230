#include "platform/shell_opener.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

// What the desktop's mail program gets from the support link: the address, the
// subject, and a body of four lines separated by carriage returns alone, with
// the version text at its end. Only the escapes' case changes on the way.
TEST(DesktopUrl, KeepsTheSupportMailLinkIntact) {
    const QString link =
        "mailto:support@clipharbor.org?subject=clipharbor%20support&body=Hi!%0dMy%20name%20is%20%"
        "0d%20Windows%20version%20:%20%0d%20Program%20version%20:2.0.1.15";
    const QUrl url = platform::desktopUrl(link);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "support@clipharbor.org");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "clipharbor support");
    EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
              "Hi!\rMy name is \r Windows version : \r Program version :2.0.1.15");
    EXPECT_EQ(QString::fromLatin1(url.toEncoded()), QString(link).replace("%0d", "%0D"));
}

TEST(DesktopUrl, WebAddressesPassUnchanged) {
    for (const QString address :
         {"https://www.clipharbor.org", "https://www.clipharbor.org/codec_clipharbor.php"}) {
        EXPECT_EQ(QString::fromLatin1(platform::desktopUrl(address).toEncoded()), address);
    }
}
