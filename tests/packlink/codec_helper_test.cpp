/*
 * Tests the codec helper with a Recorder that turns its three services (show a message, open an
 * address, close the window) into log lines, so each test checks which requests were made and in
 * what order. The plain helper must show the prompt, then open the page, and close on
 * windowSeen(); the download link opens the page, then closes. The TForm1 window makes the same
 * two requests in its constructor, before show(). It closes on the first activation only, its
 * labels fit inside it, and its icon equals the image shipped in the resources.
 */
#include "codec_helper.h"
#include "packlink_window.h"

#include "wait_until.h"
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

// Passed through unchanged: every "open" entry is checked against this exact string.
const QString kPage = QStringLiteral("https://codecs.test/codec_clipharbor.php");

// Records what the helper asked for, in order.
struct Recorder {
    QStringList log;
    // Each callback captures `this`, so the Recorder must outlive any helper or window built from
    // these services.
    packlink::CodecHelperServices services() {
        packlink::CodecHelperServices s;
        s.showMessage = [this](const QString& caption, const QString& text) {
            log << "message " + caption + ": " + text;
        };
        s.openAddress = [this](const QString& a) { log << "open " + a; };
        s.closeWindow = [this] { log << "close"; };
        return s;
    }
};

TEST(CodecHelper, AsksFirstThenOpensThePageThenEndsOnActivation) {
    Recorder r;
    packlink::CodecHelper helper(kPage, r.services());
    helper.start();
    ASSERT_EQ(r.log, QStringList({"message Download codecs: Please download and install "
                                  "all-in-one codec pack:",
                                  "open " + kPage}));
    // Standing for the window's activation, this adds the close after the two start-up entries.
    helper.windowSeen();
    EXPECT_EQ(r.log.last(), "close");
}

TEST(CodecHelper, DownloadLinkOpensThePageAndCloses) {
    Recorder r;
    packlink::CodecHelper helper(kPage, r.services());
    helper.openCodecPage();
    EXPECT_EQ(r.log, QStringList({"open " + kPage, "close"}));
}

TEST(CodecHelperWindow, MessageAndPageComeBeforeTheWindowShowsAndActivationCloses) {
    Recorder r;
    packlink::TForm1 window(kPage, r.services());
    // Creation alone has asked and opened; nothing closed yet.
    ASSERT_EQ(r.log.size(), 2);
    EXPECT_TRUE(r.log[0].startsWith("message "));
    EXPECT_EQ(r.log[1], "open " + kPage);
    EXPECT_EQ(window.windowTitle(), "Download codecs");
    EXPECT_EQ(window.Label2->text(), "Download");
    EXPECT_EQ(window.Label2->toolTip(), "Download");
    EXPECT_TRUE(window.Label2->font().bold());

    window.show();
    QApplication::setActiveWindow(&window);
    // Activation reaches the window through events, so the close is waited for, not expected at
    // once.
    ASSERT_TRUE(chtest::waitUntil([&] { return r.log.size() == 3; }));
    EXPECT_EQ(r.log[2], "close");

    // A second activation asks nothing more.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.log.size(), 3);
}

// The prompt is shown whole, inside the window, and the window carries the
// program's own icon.
TEST(CodecHelperWindow, TextFitsAndIconIsItsOwn) {
    Recorder r;
    packlink::TForm1 window(kPage, r.services());
    window.show();
    for (QLabel* label : {window.Label1, window.Label2}) {
        // Each label must be at least as wide as its size hint and lie within the window's width
        // and height, so no text is clipped.
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        EXPECT_LE(label->geometry().right(), window.width() - label->x())
            << label->text().toStdString();
        EXPECT_LE(label->geometry().bottom(), window.height());
    }
    EXPECT_FALSE(window.windowIcon().isNull());
    const QImage shipped(":/icons/packlink-48.png");
    ASSERT_FALSE(shipped.isNull());
    // The 48-pixel icon is converted to the shipped image's pixel format, then compared image to
    // image.
    EXPECT_EQ(window.windowIcon().pixmap(48).toImage().convertToFormat(shipped.format()), shipped);
}

} // namespace
