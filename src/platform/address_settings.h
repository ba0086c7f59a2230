#pragma once

// The program's fixed addresses, gathered in one place and passed to whoever
// needs them (the main program and packlink both read this header). Tests build
// their own copy to point the program at local pages.

#include <QString>

namespace platform {

struct AddressSettings {
    QString SupportAddress = QStringLiteral("support@clipharbor.org");
    QString WebSiteAddress = QStringLiteral("https://www.clipharbor.org");
    QString StartPageAddress = WebSiteAddress + QStringLiteral("/youtube.php");
    // The clipboard scan's two markers, matched case-sensitively.
    QString GoogleVideoHost = QStringLiteral("video.google.com");
    QString YouTubeDomain = QStringLiteral("youtube.com");
    QString VideoSiteHost = QStringLiteral("www.youtube.com");
    QString GoogleVideoDownloadHost = QStringLiteral("vp.video.google.com");
    QString VideoSiteHomeAddress = QStringLiteral("http://www.youtube.com/");
    QString ExampleWatchAddress = QStringLiteral("http://www.youtube.com/watch?v=Hb3Kq9ZtWm4");
    QString CodecPageAddress = WebSiteAddress + QStringLiteral("/codec_clipharbor.php");
};

} // namespace platform
