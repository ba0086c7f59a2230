/*
 * Checks how items given to a second start are sorted and delivered. sortHandedItems and its
 * helpers are called directly. HandoverServer is driven from a separate peer program
 * (CH_HANDOVER_PEER) run with QProcess, so sender and listener are distinct processes. The fixture
 * gives each test its own socket path inside a temporary folder, and send() runs the peer to its
 * end and returns its exit code, so 0 means the listener acknowledged. Signals are captured with
 * QSignalSpy and polled with waitUntil. The last two tests check that GetVideoQueue starts
 * addresses one at a time and that ShellController routes items to it, to a signal or to one error
 * box.
 */
#include "platform/settings_store.h"
#include "shell/core/handover.h"
#include "shell/core/shell_controller.h"
#include "shell_test_fakes.h"
#include "temp_home.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// The readable-file test given to the sorting code checks only the extension, so notes.txt counts
// as unreadable even though it exists.
bool mp4Only(const QString& file) {
    return file.endsWith(QLatin1String(".mp4"));
}

TEST(HandedItems, AreSortedByWhatTheyName) {
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    const QString notes = dir.filePath("notes.txt");
    // Both files must exist, because a missing file such as gone.mp4 is refused just like a file
    // of an unreadable kind.
    for (const QString& path : {clip, notes}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Each case sorts one item on its own; expected names the only list that should receive it.
    struct Case {
        QString item;
        const char* expected; // "video", "file" or "refused"; nullptr: skipped
    };
    const Case cases[] = {
        {"https://videos.example/watch?v=1", "video"},
        {"  http://127.0.0.1:8080/page.html \t", "video"},
        {"HTTPS://EXAMPLE.ORG/a", "video"},
        {clip, "file"},
        {QUrl::fromLocalFile(clip).toString(), "file"},
        {notes, "refused"},                    // a kind the program does not read
        {dir.filePath("gone.mp4"), "refused"}, // no such file
        {dir.path(), "refused"},               // a folder
        {"ftp://example.org/clip.mp4", "refused"},
        {"http://", "refused"},
        {"just some words", "refused"},
        {"   ", nullptr},
    };
    for (const Case& c : cases) {
        const shell::HandedItems sorted = shell::sortHandedItems({c.item}, mp4Only);
        // The first non-empty list decides, checked in the order videos, files, refused. An item
        // that lands in no list, such as one of only spaces, gives an empty string, which matches
        // a nullptr expectation.
        const QString got = !sorted.videoAddresses.isEmpty() ? "video"
                            : !sorted.mediaFiles.isEmpty()   ? "file"
                            : !sorted.refused.isEmpty()      ? "refused"
                                                             : QString();
        EXPECT_EQ(got, c.expected ? QString(c.expected) : QString()) << c.item.toStdString();
    }
    // Order is kept, and a file: URL arrives as its path.
    const shell::HandedItems mixed = shell::sortHandedItems(
        {"https://a.example/1", QUrl::fromLocalFile(clip).toString(), "https://a.example/2"},
        mp4Only);
    // The file between the two addresses does not disturb their order, and it lands in mediaFiles
    // as a plain path.
    EXPECT_EQ(mixed.videoAddresses, QStringList({"https://a.example/1", "https://a.example/2"}));
    EXPECT_EQ(mixed.mediaFiles, QStringList{clip});
    // A drop's text: one item a line.
    EXPECT_EQ(shell::itemsOfText("https://a.example/1\r\n\nhttps://a.example/2\n"),
              QStringList({"https://a.example/1", "https://a.example/2"}));
    // Qt's own options on the command line are not items.
    const char* const argv[] = {"clipharbor",     "-platform", "xcb",     "https://a.example/1",
                                "--style=fusion", "-reverse",  "clip.mp4"};
    // argc is 7, the length of argv. The program name, "-platform" together with its value "xcb",
    // "--style=fusion" and "-reverse" are all dropped.
    EXPECT_EQ(shell::commandLineItems(7, argv), QStringList({"https://a.example/1", "clip.mp4"}));
    // A second start's relative file names are made absolute where it runs.
    EXPECT_EQ(shell::absoluteItems({"clip.mp4", "missing.mp4", "https://a.example/x"}, dir.path()),
              QStringList({clip, "missing.mp4", "https://a.example/x"}));
}

// The socket path depends on the runtime folder and the list's folder. A trailing slash on the
// folder gives the same path; another folder gives a different one.
TEST(HandoverSocket, IsOnePerListInTheRuntimeFolder) {
    const QString a =
        shell::handoverSocketPath("/run/user/1000", "/home/a/.local/share/clipharbor");
    EXPECT_TRUE(a.startsWith("/run/user/1000/clipharbor-"));
    EXPECT_EQ(a, shell::handoverSocketPath("/run/user/1000", "/home/a/.local/share/clipharbor/"));
    EXPECT_NE(a, shell::handoverSocketPath("/run/user/1000", "/tmp/other/clipharbor"));
}

class HandoverTest : public testing::Test {
protected:
    QString socket() const { return runtime.filePath("clipharbor-test.socket"); }
    // The peer program, run to its end.
    int send(const QStringList& items, QProcess& peer) {
        peer.setProgram(CH_HANDOVER_PEER);
        peer.setArguments(QStringList{"send", socket()} + items);
        peer.start();
        if (!chtest::waitUntil([&] { return peer.state() == QProcess::NotRunning; }, 60000)) {
            return -1;
        }
        return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -2;
    }

    // Each test gets a fresh folder, so sockets never collide between tests.
    QTemporaryDir runtime;
};

TEST_F(HandoverTest, ASecondProcessHandsItsAddressesToTheListeningOne) {
    shell::HandoverServer server(socket());
    ASSERT_TRUE(server.listen()) << server.errorText().toStdString();
    // Reachable only by this user.
    const QFileInfo info(socket());
    ASSERT_TRUE(info.exists());
    // Masks every group and other permission bit; the masked result must be empty.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());

    QSignalSpy handed(&server, &shell::HandoverServer::itemsHandedOver);
    QProcess peer;
    // The second item contains a non-ASCII letter and a space, to check that both arrive
    // unchanged.
    const QStringList items{"https://videos.example/watch?v=1", "http://b.example/ü page"};
    EXPECT_EQ(send(items, peer), 0);
    ASSERT_TRUE(chtest::waitUntil([&] { return handed.size() == 1; }));
    EXPECT_EQ(handed[0][0].toStringList(), items);

    // Nothing to hand over still reaches it: the window comes to the front.
    QProcess bare;
    // An empty list is still acknowledged (exit 0) and still emits itemsHandedOver, here with an
    // empty list.
    EXPECT_EQ(send({}, bare), 0);
    ASSERT_TRUE(chtest::waitUntil([&] { return handed.size() == 2; }));
    EXPECT_TRUE(handed[1][0].toStringList().isEmpty());
}

TEST_F(HandoverTest, WithoutARunningProgramTheSecondStartGoesOnByItself) {
    QProcess peer;
    // Nothing listens on the fresh socket path, so the peer's handover fails and it exits with 1.
    EXPECT_EQ(send({"https://a.example/"}, peer), 1);
}

TEST_F(HandoverTest, AKilledProgramsSocketIsTakenOverAndALiveOneIsNot) {
    QProcess first;
    first.setProgram(CH_HANDOVER_PEER);
    first.setArguments({"listen", socket()});
    first.start();
    // The peer prints "listening" only after its listen() succeeds, so reading that line means the
    // socket is up.
    ASSERT_TRUE(chtest::waitUntil([&] { return first.canReadLine(); }, 60000));
    ASSERT_EQ(first.readLine().trimmed(), "listening");

    // A live program keeps its socket.
    shell::HandoverServer second(socket());
    // The live listener answers on the path, so this second server must refuse and explain why.
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(second.errorText().isEmpty());

    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(30000));
    ASSERT_TRUE(QFileInfo::exists(socket())); // left behind

    // Unlike second above, third takes over the leftover file, because no live process answers on
    // it.
    shell::HandoverServer third(socket());
    ASSERT_TRUE(third.listen()) << third.errorText().toStdString();
    QSignalSpy handed(&third, &shell::HandoverServer::itemsHandedOver);
    QProcess peer;
    EXPECT_EQ(send({"https://a.example/after"}, peer), 0);
    ASSERT_TRUE(chtest::waitUntil([&] { return handed.size() == 1; }));
    EXPECT_EQ(handed[0][0].toStringList(), QStringList{"https://a.example/after"});
}

TEST_F(HandoverTest, AGarbledMessageIsDroppedAndTheNextOneServed) {
    shell::HandoverServer server(socket());
    ASSERT_TRUE(server.listen());
    QSignalSpy handed(&server, &shell::HandoverServer::itemsHandedOver);
    QLocalSocket junk;
    junk.connectToServer(socket());
    ASSERT_TRUE(junk.waitForConnected(5000));
    // Text that is not a handover message. The server must drop the connection and emit nothing.
    junk.write("GET / HTTP/1.0\n\nhttps://a.example/\n\n");
    junk.flush();
    ASSERT_TRUE(chtest::waitUntil([&] { return junk.state() == QLocalSocket::UnconnectedState; }));

    QProcess peer;
    // The same server still serves a proper peer afterwards, and handed holds only this one
    // message.
    EXPECT_EQ(send({"https://a.example/good"}, peer), 0);
    ASSERT_TRUE(chtest::waitUntil([&] { return handed.size() == 1; }));
    EXPECT_EQ(handed[0][0].toStringList(), QStringList{"https://a.example/good"});
}

// The first step reports whether a fetch is running; the second starts one. setSteps starts /1 at
// once and busy becomes true. Adding bad and /3 starts nothing, which leaves 3 pending. Each
// resolutionEnded starts the next address. When bad starts, it sets busy back to false, so /3
// follows within the same call.
TEST(GetVideoQueue, StartsOneAddressAtATime) {
    shell::GetVideoQueue queue;
    bool busy = false;
    QStringList started;
    // Before the steps are given, addresses wait.
    queue.add({"https://a.example/1", "https://a.example/2"});
    queue.setSteps([&] { return busy; },
                   [&](const QString& address) {
                       started << address;
                       // An address that cannot be fetched ends at once.
                       busy = !address.endsWith("bad");
                   });
    EXPECT_EQ(started, QStringList{"https://a.example/1"});
    queue.add({"https://a.example/bad", "https://a.example/3"});
    EXPECT_EQ(queue.pendingCount(), 3);
    busy = false;
    queue.resolutionEnded();
    EXPECT_EQ(started, QStringList({"https://a.example/1", "https://a.example/2"}));
    busy = false;
    queue.resolutionEnded();
    EXPECT_EQ(started, QStringList({"https://a.example/1", "https://a.example/2",
                                    "https://a.example/bad", "https://a.example/3"}));
    EXPECT_EQ(queue.pendingCount(), 0);
}

TEST(HandedItemsInTheShell, GoToGetVideoTheConversionListOrOneErrorBox) {
    chtest::TempHome home;
    platform::UserSettingsStore settings;
    chtest::FixedClipboard clipboard;
    chtest::RecordingOpener opener;
    chtest::ScriptedPicker picker;
    chtest::RecordingSink sink;
    chtest::RecordingHelp help;
    shell::ShellController shell(
        shell::ShellServices{settings, clipboard, opener, picker, sink, help, {}});
    QStringList started;
    // The queue's steps are replaced so that every start is recorded and busy is always false,
    // which makes each address start at once.
    shell.getVideoQueue().setSteps([] { return false; },
                                   [&](const QString& address) { started << address; });
    shell.setReadableFileTest(mp4Only);
    QSignalSpy files(&shell, &shell::ShellController::mediaFilesHandedOver);
    const QString clip = home.path("clip.mp4");
    QFile(clip).open(QIODevice::WriteOnly);

    // The file goes out through mediaFilesHandedOver, the two addresses go to the queue in their
    // order, and nothing is refused.
    shell.takeHandedItems({"https://a.example/1", clip, "https://a.example/2"});
    EXPECT_EQ(started, QStringList({"https://a.example/1", "https://a.example/2"}));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0][0].toStringList(), QStringList{clip});
    EXPECT_TRUE(sink.errors.isEmpty());

    // Two refused items give a single error box that names both, and the queue receives nothing
    // new.
    shell.takeHandedItems({"mailto:someone@example.org", "nonsense"});
    ASSERT_EQ(sink.errors.size(), 1); // one box for both
    EXPECT_TRUE(sink.errors[0].contains("mailto:someone@example.org"));
    EXPECT_TRUE(sink.errors[0].contains("nonsense"));
    EXPECT_EQ(started.size(), 2);
}

} // namespace
