/*
 * Drives DoneNotices and DesktopNotices against a private dbus-daemon and a fake
 * org.freedesktop.Notifications service that records each Notify call with its time. SetUp starts
 * the bus and reads its address. startService must run before a DesktopNotices is built on that
 * address, or that instance finds no service. The fixture's windowActive and enabled flags are
 * read through lambdas each time DoneNotices asks, so tests flip them mid-run. A last test checks
 * noticeFor's summary and body text directly, with no bus.
 */
#include "platform/desktop_notices.h"
#include "shell/core/done_notices.h"
#include "shell_test_fakes.h"
#include "wait_until.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// The test's own notification service, on a private bus: it records what it
// was sent and when.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // atMs is taken from clock, which SetUp starts, so tests compare it with clock.elapsed()
    // readings of their own.
    struct Sent {
        QString app, summary, body;
        QStringList actions;
        qint64 atMs;
    };
    // Set false before startService to act as a server that offers no buttons.
    bool withActions = true;
    std::vector<Sent> sent;
    QElapsedTimer clock;

public slots:
    QStringList GetCapabilities() {
        return withActions ? QStringList{"body", "actions"} : QStringList{"body"};
    }
    // The returned id is the count so far, so the first notice is 1 and the second 2; the tests
    // emit ActionInvoked with those ids.
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        sent.push_back(Sent{app, summary, body, actions, clock.elapsed()});
        return uint(sent.size());
    }
    void CloseNotification(uint) {}

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

class DoneNoticesTest : public testing::Test {
protected:
    // --print-address=1 makes the daemon write its address as one line on stdout, which is read
    // once it is available.
    void SetUp() override {
        bus.setProgram("dbus-daemon");
        bus.setArguments({"--session", "--nofork", "--print-address=1"});
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(30000));
        ASSERT_TRUE(chtest::waitUntil([&] { return bus.canReadLine(); }, 30000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        service.clock.start();
    }
    void TearDown() override {
        // Closes the named connection from startService before the daemon is killed.
        QDBusConnection::disconnectFromBus("notification-service");
        bus.kill();
        bus.waitForFinished(10000);
    }
    // The service comes onto the bus; without it the bus has none.
    void startService() {
        // The name must match the one TearDown disconnects.
        QDBusConnection connection = QDBusConnection::connectToBus(address, "notification-service");
        ASSERT_TRUE(connection.isConnected());
        // Slots and signals are exported so Notify and GetCapabilities are callable and
        // ActionInvoked reaches listeners.
        ASSERT_TRUE(connection.registerObject("/org/freedesktop/Notifications", &service,
                                              QDBusConnection::ExportAllSlots |
                                                  QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(connection.registerService("org.freedesktop.Notifications"));
    }

    QProcess bus;
    QString address;
    NotificationService service;
    chtest::RecordingOpener opener;
    bool windowActive = false;
    bool enabled = true;
};

TEST_F(DoneNoticesTest, WhatEndsTogetherUnseenGivesOneNoticeWithItsActions) {
    startService();
    platform::DesktopNotices desktop(opener, address);
    // Capabilities arrive asynchronously; without this wait the notice could be built before
    // buttons are known.
    ASSERT_TRUE(chtest::waitUntil([&] { return desktop.showsActions(); }));
    shell::DoneNotices notices(
        desktop, [&] { return windowActive; }, [&] { return enabled; });
    notices.setBatchMs(400);

    // Taken just before the first end, so the check below measures from the start of the batch.
    const qint64 endedAtMs = service.clock.elapsed();
    notices.downloadEnded("/videos/a clip.mp4", true);
    notices.downloadEnded("/videos/other.webm", true);
    // A failed URL end is shown by its last path segment, without the query.
    notices.downloadEnded("http://example.org/media/broken.mp4?x=1", false);
    ASSERT_TRUE(chtest::waitUntil([&] { return !service.sent.empty(); }, 20000));
    // Waits past the 400 ms batch again to prove the three ends were merged into a single notice.
    chtest::waitUntil([] { return false; }, 600); // nothing more follows
    ASSERT_EQ(service.sent.size(), 1u);
    const NotificationService::Sent& sent = service.sent.front();
    // Sent once the batch time is over, not at the first end.
    EXPECT_GE(sent.atMs - endedAtMs, 350);
    EXPECT_EQ(sent.app, "Clipharbor");
    EXPECT_EQ(sent.summary, "2 downloads finished, 1 download failed");
    EXPECT_EQ(sent.body, "a clip.mp4\nother.webm\nbroken.mp4 (failed)");
    // Two files: the folder, nothing to play.
    EXPECT_EQ(sent.actions, QStringList({"open-folder", "Open folder"}));
    // Id 1 is the first notice's id; the folder of the two successful files is opened as a file
    // URL.
    emit service.ActionInvoked(1, "open-folder");
    ASSERT_TRUE(chtest::waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened, QStringList{"file:///videos"});

    // One conversion alone: its file can be played from the notice.
    notices.conversionEnded("/videos/out/joined.mp4", true);
    ASSERT_TRUE(chtest::waitUntil([&] { return service.sent.size() == 2; }, 20000));
    EXPECT_EQ(service.sent[1].summary, "Conversion finished");
    EXPECT_EQ(service.sent[1].body, "joined.mp4");
    EXPECT_EQ(service.sent[1].actions, QStringList({"open-folder", "Open folder", "play", "Play"}));
    emit service.ActionInvoked(2, "play");
    ASSERT_TRUE(chtest::waitUntil([&] { return opener.opened.size() == 2; }));
    EXPECT_EQ(opener.opened[1], "file:///videos/out/joined.mp4");
    // Another program's notice is not ours.
    emit service.ActionInvoked(77, "play");
    chtest::waitUntil([] { return false; }, 200);
    EXPECT_EQ(opener.opened.size(), 2);
}

TEST_F(DoneNoticesTest, NoneWhileTheWindowIsActiveOrTheOptionIsOff) {
    startService();
    platform::DesktopNotices desktop(opener, address);
    shell::DoneNotices notices(
        desktop, [&] { return windowActive; }, [&] { return enabled; });
    notices.setBatchMs(200);

    // Ended while the window was active: never told.
    windowActive = true;
    notices.downloadEnded("/videos/seen.mp4", true);
    windowActive = false;
    // With the option off the end is dropped, even though the window is inactive.
    enabled = false;
    notices.conversionEnded("/videos/off.mp4", false);
    enabled = true;
    // Ended unseen, but the user came back before the notice went.
    notices.downloadEnded("/videos/back.mp4", true);
    // Active again before the 200 ms batch fires, so the pending notice is dropped at send time
    // too.
    windowActive = true;
    // 800 ms is well past the batch, so any notice would have arrived by now.
    chtest::waitUntil([] { return false; }, 800);
    EXPECT_TRUE(service.sent.empty());

    // The control case: the same end unseen is told.
    windowActive = false;
    notices.conversionEnded("/videos/out.mp4", false);
    ASSERT_TRUE(chtest::waitUntil([&] { return service.sent.size() == 1; }, 20000));
    EXPECT_EQ(service.sent[0].summary, "Conversion failed");
}

TEST_F(DoneNoticesTest, AServiceWithoutButtonsGetsNoneAndNoServiceBreaksNothing) {
    {
        // No service on the bus: the notice is lost, nothing else.
        platform::DesktopNotices desktop(opener, address);
        shell::DoneNotices notices(
            desktop, [&] { return windowActive; }, [&] { return enabled; });
        notices.setBatchMs(50);
        notices.downloadEnded("/videos/lost.mp4", true);
        chtest::waitUntil([] { return false; }, 500);
        EXPECT_FALSE(desktop.showsActions());
    }
    service.withActions = false;
    startService();
    platform::DesktopNotices desktop(opener, address);
    shell::DoneNotices notices(
        desktop, [&] { return windowActive; }, [&] { return enabled; });
    notices.setBatchMs(50);
    // Gives the capability reply time to arrive so the notice is sent knowing there are no
    // actions.
    chtest::waitUntil([] { return false; }, 300); // its capabilities arrive
    notices.downloadEnded("/videos/plain.mp4", true);
    ASSERT_TRUE(chtest::waitUntil([&] { return service.sent.size() == 1; }, 20000));
    EXPECT_TRUE(service.sent[0].actions.isEmpty());
    EXPECT_EQ(service.sent[0].summary, "Download finished");
    // Not a bus at all.
    platform::DesktopNotices nowhere(opener, "unix:path=/nonexistent/bus");
    nowhere.send(platform::Notice{"x", "y", "/tmp", {}});
}

TEST(DoneNoticeText, ManyEndsAreCountedAndTheirNamesCut) {
    std::vector<shell::DoneNotices::End> ends;
    for (int i = 0; i < 7; ++i) {
        // First flag marks a download and the second success, matching the "downloads finished"
        // count below.
        ends.push_back({true, true, QString("/d/clip%1.mp4").arg(i)});
    }
    ends.push_back({false, true, "/e/joined.mkv"});
    const platform::Notice notice = shell::DoneNotices::noticeFor(ends);
    EXPECT_EQ(notice.summary, "7 downloads finished, 1 conversion finished");
    // Eight ends with five names listed leaves "and 3 more".
    EXPECT_EQ(notice.body, "clip0.mp4\nclip1.mp4\nclip2.mp4\nclip3.mp4\nclip4.mp4\nand 3 more");
    EXPECT_EQ(notice.folder, "/e");
    // With several files there is no single file to play.
    EXPECT_TRUE(notice.playFile.isEmpty());
}

} // namespace

#include "done_notices_test.moc"
