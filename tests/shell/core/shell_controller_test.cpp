/*
 * Drives ShellController through start-up, folder changes, activation, closing, help and support
 * mail under a temporary home, with real folders and the real settings file. RecordingView and the
 * fixture's signal connections append to view.calls in the order things happen. notices separately
 * collects what the other subsystems hear. controller() builds the controller lazily, so a test
 * can plant settings and files before construction. store() writes the videodir key straight into
 * the settings file so that odd or bad values can be planted, and errors are compared as exact
 * text in RecordingSink.errors.
 */
#include "platform/application_help.h"
#include "platform/folders.h"
#include "platform/settings_store.h"
#include "platform/user_options.h"
#include "shell/core/shell_controller.h"
#include "shell/core/support_links.h"
#include "shell_test_fakes.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// Records what the logic does to the window; the fixture adds the notices
// meant for the pages and the other subsystems, so that one list keeps the
// order.
class RecordingView final : public shell::ShellView {
public:
    void showBrowserPage() override { calls << "browser page"; }
    void setCaption(const QString& caption) override { calls << "caption " + caption; }
    void showExplorerPage() override { calls << "explorer page"; }
    // Each message goes to calls and, when a journal is set, also to the shared journal the e-mail
    // test reads.
    void showProgramMessage(const QString& text) override {
        calls << "message " + text;
        chtest::note(journal, "message " + text);
    }
    // Always agrees to quit and leaves the bool out-parameter untouched.
    bool askToQuit(const QString& text, bool&) override {
        calls << "ask " + text;
        return true;
    }
    QStringList calls;
    QStringList* journal = nullptr;
};

// Creates an empty file or truncates an existing one. A failed open ends only this helper, but the
// test is still marked failed.
void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// A real start under a temporary home: real folders, the real settings file;
// only the clipboard, the opener, the picker and the boxes are stand-ins.
class ShellStartTest : public testing::Test {
protected:
    // On first use, builds the controller with about:blank as the start page and connects its
    // signals to view.calls and notices. Later calls return the same object, so the connections
    // are made once.
    shell::ShellController& controller() {
        if (!controller_) {
            platform::AddressSettings addresses;
            addresses.StartPageAddress = "about:blank";
            controller_.emplace(
                shell::ShellServices{settings, clipboard, opener, picker, sink, help, addresses});
            shell::ShellController* c = &*controller_;
            QObject::connect(c, &shell::ShellController::appDirFound, [this](const QString& dir) {
                view.calls << "conversion state " + dir;
            });
            QObject::connect(c, &shell::ShellController::clipboardAddressFound,
                             [this](const QString& text) { view.calls << "address " + text; });
            QObject::connect(c, &shell::ShellController::startPageRequested,
                             [this](const QString& address) { view.calls << "load " + address; });
            QObject::connect(c, &shell::ShellController::formatPanelRequested,
                             [this] { view.calls << "format panel"; });
            QObject::connect(
                c, &shell::ShellController::folderToShow,
                [this](const QString& folder) { view.calls << "shell list " + folder; });
            // What the other subsystems hear; closing is noted beside the help's
            // requests to show which comes first.
            QObject::connect(&*controller_, &shell::ShellController::foldersChanged,
                             [this](const shell::WorkingFolders& f) {
                                 notices << "folders";
                                 // Keeps the folders last announced, for expectAnnounced to
                                 // compare with the controller's own.
                                 announced = f;
                             });
            QObject::connect(&*controller_, &shell::ShellController::startedUp,
                             [this] { notices << "started"; });
            QObject::connect(&*controller_, &shell::ShellController::activated,
                             [this] { notices << "activated"; });
            QObject::connect(&*controller_, &shell::ShellController::closing, [this] {
                notices << "closing";
                // Also logged in help.requests, so a test can see that closing comes before the
                // help's "close".
                help.requests << "closing";
            });
        }
        return *controller_;
    }
    // The folders last announced are the controller's own.
    void expectAnnounced() {
        const shell::WorkingFolders& f = controller().folders();
        EXPECT_EQ(announced.appDir, f.appDir);
        EXPECT_EQ(announced.videoDir, f.videoDir);
        EXPECT_EQ(announced.tempDir, f.tempDir);
        EXPECT_EQ(announced.flvDir, f.flvDir);
    }
    // The folder under the temporary home that start-up uses when no usable folder is stored.
    QString defaultDir() const { return home.path("clipharbor/Clipharbor_HD"); }
    QString storedFolder() {
        return platform::UserSettingsStore().readString("videodir").value_or("<none>");
    }
    void store(const QVariant& value) {
        // Writes into the same INI file the store reads, so any QVariant, even a list or an empty
        // string, can be planted before start-up.
        QDir().mkpath(home.configHome() + "/Clipharbor_HD");
        QSettings file(home.configHome() + "/Clipharbor_HD/Clipharbor_HD.conf",
                       QSettings::IniFormat);
        file.setValue("videodir", value);
    }

    chtest::TempHome home;
    platform::UserSettingsStore settings;
    chtest::FixedClipboard clipboard;
    chtest::RecordingOpener opener;
    chtest::ScriptedPicker picker;
    chtest::RecordingSink sink;
    chtest::RecordingHelp help;
    RecordingView view;
    QStringList notices;
    shell::WorkingFolders announced;
    std::optional<shell::ShellController> controller_;
};

TEST_F(ShellStartTest, FirstRunMakesTheDefaultTreeAndStoresIt) {
    // The clipboard's lines are trimmed and the address line is picked; "hi" is not offered.
    clipboard.contents = "hi\n  http://www.youtube.com/watch?v=abc  \n";
    controller().startUp(view);

    EXPECT_TRUE(sink.errors.isEmpty()) << sink.errors.join("; ").toStdString();
    const shell::WorkingFolders& f = controller().folders();
    EXPECT_EQ(f.videoDir, defaultDir());
    // tempDir and flvDir end with a slash, and videoDir does not.
    EXPECT_EQ(f.tempDir, defaultDir() + "/temp/");
    EXPECT_EQ(f.flvDir, defaultDir() + "/flv/");
    EXPECT_EQ(f.appDir, platform::appDir());
    EXPECT_TRUE(f.appDir.endsWith('/'));
    EXPECT_TRUE(QFileInfo(f.tempDir).isDir());
    EXPECT_TRUE(QFileInfo(f.flvDir).isDir());
    EXPECT_EQ(storedFolder(), defaultDir());
    EXPECT_EQ(help.helpFile(), f.appDir + "OstraHelp.chm");

    // The whole start-up order in the window: page, conversion state, address, start page,
    // caption, format panel, then the video folder's shell list.
    EXPECT_EQ(view.calls,
              QStringList({"browser page", "conversion state " + f.appDir,
                           "address http://www.youtube.com/watch?v=abc", "load about:blank",
                           "caption Clipharbor_HD", "format panel", "shell list " + defaultDir()}));
    // The folders are announced before startedUp.
    EXPECT_EQ(notices, QStringList({"folders", "started"}));
    expectAnnounced();
}

TEST_F(ShellStartTest, StoredFolderIsUsedAndTheDefaultTreeStillMade) {
    const QString videos = home.path("Videos");
    ASSERT_TRUE(QDir().mkdir(videos));
    store(videos);
    controller().startUp(view);

    EXPECT_TRUE(sink.errors.isEmpty());
    const shell::WorkingFolders& f = controller().folders();
    EXPECT_EQ(f.videoDir, videos);
    EXPECT_EQ(f.tempDir, videos + "/temp/");
    EXPECT_EQ(f.flvDir, videos + "/flv/");
    EXPECT_TRUE(QFileInfo(videos + "/temp").isDir());
    EXPECT_TRUE(QFileInfo(videos + "/flv").isDir());
    // The default tree's temp and flv are made even though a stored folder is used.
    EXPECT_TRUE(QFileInfo(defaultDir() + "/temp").isDir());
    EXPECT_TRUE(QFileInfo(defaultDir() + "/flv").isDir());
    EXPECT_EQ(storedFolder(), videos);
    EXPECT_EQ(view.calls.last(), "shell list " + videos);

    // "Browse files": the Explorer page first, then the stored folder's FlvDir.
    view.calls.clear();
    controller().browseFiles(view);
    EXPECT_EQ(view.calls, QStringList({"explorer page", "shell list " + videos + "/flv/"}));
}

// Only plain, non-hidden files directly in temp are deleted. The hidden file, the subfolder and
// its contents remain.
TEST_F(ShellStartTest, TempDirLosesPlainFilesOnly) {
    const QString temp = defaultDir() + "/temp/";
    ASSERT_TRUE(QDir().mkpath(temp + "sub"));
    touch(temp + "temp.txt");
    touch(temp + "flv1video.flv");
    touch(temp + ".hidden");
    touch(temp + "sub/inner.txt");
    controller().startUp(view);

    EXPECT_TRUE(sink.errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp + "temp.txt"));
    EXPECT_FALSE(QFileInfo::exists(temp + "flv1video.flv"));
    EXPECT_TRUE(QFileInfo::exists(temp + ".hidden"));
    EXPECT_TRUE(QFileInfo::exists(temp + "sub/inner.txt"));
}

TEST_F(ShellStartTest, VanishedStoredFolderStopsStartUpWithValuesSoFar) {
    const QString gone = home.path("gone");
    store(gone);
    // A leftover in the default TempDir shows whether the emptying ran.
    ASSERT_TRUE(QDir().mkpath(defaultDir() + "/temp"));
    touch(defaultDir() + "/temp/old.txt");
    controller().startUp(view);

    // A stored folder that no longer exists stops start-up with this exact text. The folder is not
    // created and the stored value is kept.
    EXPECT_EQ(sink.errors, QStringList{"Invalid filename"});
    const shell::WorkingFolders& f = controller().folders();
    EXPECT_EQ(f.videoDir, gone);
    EXPECT_EQ(f.tempDir, gone + "/temp/");
    // tempDir already comes from the stored folder while flvDir keeps the default set earlier, so
    // start-up stopped between the two.
    EXPECT_EQ(f.flvDir, defaultDir() + "/flv/");
    EXPECT_FALSE(QFileInfo::exists(gone));
    // The leftover survives, so the temp folder was not emptied.
    EXPECT_TRUE(QFileInfo::exists(defaultDir() + "/temp/old.txt"));
    EXPECT_EQ(storedFolder(), gone);
    // The steps before the folders ran; the format panel and the shell list did not.
    EXPECT_EQ(view.calls, QStringList({"browser page", "conversion state " + platform::appDir(),
                                       "load about:blank", "caption Clipharbor_HD"}));
    // The other subsystems still get the folders set so far.
    EXPECT_EQ(notices, QStringList({"folders", "started"}));
    expectAnnounced();
}

TEST_F(ShellStartTest, EmptyStoredFolderIsNotUsed) {
    // An empty stored value counts as unset: the defaults are used and then stored.
    store(QString());
    controller().startUp(view);

    EXPECT_TRUE(sink.errors.isEmpty());
    EXPECT_EQ(controller().folders().videoDir, defaultDir());
    EXPECT_EQ(controller().folders().tempDir, defaultDir() + "/temp/");
    EXPECT_EQ(storedFolder(), defaultDir());
}

TEST_F(ShellStartTest, SettingErrorsStopStartUp) {
    // A list where a string belongs is a type error, and it stops start-up before the format
    // panel.
    store(QStringList{"a", "b"});
    controller().startUp(view);
    EXPECT_EQ(sink.errors, QStringList{"Invalid data type for 'videodir'"});
    EXPECT_FALSE(view.calls.contains("format panel"));
}

TEST_F(ShellStartTest, FileInTheWayOfTheDefaultFolder) {
    // A plain file where the default tree should start makes folder creation fail with this exact
    // text, and nothing is stored.
    touch(home.path("clipharbor"));
    controller().startUp(view);
    EXPECT_EQ(sink.errors, QStringList{"I/O error 17"});
    EXPECT_EQ(storedFolder(), "<none>");
}

// A stored folder that can no longer be written (a read-only mount, changed
// permissions) is named once, and this run uses the default folders in full.
TEST_F(ShellStartTest, UnwritableStoredFolderIsReportedAndTheDefaultsServe) {
    const QString locked = chtest::unwritableFolder(home);
    // Makes sure the folder really cannot be written here, so the rest of the test checks what it
    // means to.
    ASSERT_FALSE(platform::folderWriteProblem(locked).isEmpty());
    store(locked);
    controller().startUp(view);

    ASSERT_EQ(sink.errors.size(), 1) << sink.errors.join("; ").toStdString();
    // The single message names the folder, then the reason, and also mentions the default folder
    // used instead.
    EXPECT_TRUE(sink.errors.first().startsWith("The folder \"" + locked + "\" cannot be written: "))
        << sink.errors.first().toStdString();
    EXPECT_TRUE(sink.errors.first().contains(defaultDir()));
    const shell::WorkingFolders& f = controller().folders();
    EXPECT_EQ(f.videoDir, defaultDir());
    EXPECT_EQ(f.tempDir, defaultDir() + "/temp/");
    EXPECT_EQ(f.flvDir, defaultDir() + "/flv/");
    // The stored value stays as it was; only this run uses the defaults.
    EXPECT_EQ(storedFolder(), locked);
    EXPECT_EQ(view.calls.last(), "shell list " + defaultDir());
}

TEST_F(ShellStartTest, ChangeDirRefusesAFolderThatCannotBeWritten) {
    controller().startUp(view);
    notices.clear();
    const shell::WorkingFolders before = controller().folders();
    const QString locked = chtest::unwritableFolder(home);
    // A writable folder whose "flv" is in the way: a file of that name.
    const QString blocked = home.path("blocked");
    ASSERT_TRUE(QDir().mkpath(blocked));
    touch(blocked + "/flv");

    for (const QString& picked : {locked, blocked}) {
        SCOPED_TRACE(picked.toStdString());
        sink.errors.clear();
        view.calls.clear();
        picker.answer = picked;
        // Each refusal leaves the folders, the stored value, the view and the notices exactly as
        // they were.
        controller().changeVideoDir();
        ASSERT_EQ(sink.errors.size(), 1);
        EXPECT_TRUE(sink.errors.first().startsWith("The folder \"" + picked))
            << sink.errors.first().toStdString();
        const shell::WorkingFolders& f = controller().folders();
        EXPECT_EQ(f.videoDir, before.videoDir);
        EXPECT_EQ(f.tempDir, before.tempDir);
        EXPECT_EQ(f.flvDir, before.flvDir);
        EXPECT_EQ(storedFolder(), defaultDir());
        EXPECT_TRUE(view.calls.isEmpty());
        EXPECT_TRUE(notices.isEmpty());
    }
    // For the blocked folder the message names its flv path, not the folder picked. After the
    // loop, errors holds only this last pick's message.
    EXPECT_TRUE(sink.errors.first().startsWith("The folder \"" + blocked +
                                               "/flv\" cannot be "
                                               "written: "));
}

// A folder taken is shown and announced once; cancelling, or a pick without
// a path, announces nothing.
TEST_F(ShellStartTest, ChangeDirAnnouncesTheFolderTaken) {
    controller().startUp(view);
    const QString videos = home.path("Videos");
    ASSERT_TRUE(QDir().mkdir(videos));
    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional(QString()), std::optional(videos)}) {
        notices.clear();
        view.calls.clear();
        picker.answer = answer;
        controller().changeVideoDir();
        if (answer.value_or(QString()).isEmpty()) {
            EXPECT_TRUE(notices.isEmpty());
            EXPECT_TRUE(view.calls.isEmpty());
        }
    }
    EXPECT_TRUE(sink.errors.isEmpty());
    EXPECT_EQ(view.calls, QStringList{"shell list " + videos});
    EXPECT_EQ(notices, QStringList{"folders"});
    // flvDir is derived from the new folder with a trailing slash.
    EXPECT_EQ(announced.flvDir, videos + "/flv/");
    expectAnnounced();
}

TEST_F(ShellStartTest, ActivationAndClosingAreAnnounced) {
    // Each activation is announced, even a repeated one.
    controller().activate();
    controller().activate();
    controller().close();
    EXPECT_EQ(notices, QStringList({"activated", "activated", "closing"}));
    // Closing is announced before the help windows go.
    EXPECT_EQ(help.requests, QStringList({"closing", "close"}));
}

// E-mail: the support topic, the reminder, then the mail with the version
// read from the program file; a file without version information says
// 0.0.0.0.
TEST_F(ShellStartTest, EmailShowsTopicThenReminderThenMail) {
    // The expected link up to the version: line breaks in the body are %0d and spaces are %20.
    const QString prefix =
        "mailto:support@clipharbor.org?subject=clipharbor%20support&body=Hi!%0dMy%20name%20is%20%"
        "0d%20Windows%20version%20:%20%0d%20Program%20version%20:";
    const struct {
        const char* file;
        const char* version;
    } cases[] = {{CH_FIXTURE_US_ANSI, "2.0.1.15"}, {CH_FIXTURE_NONE, "0.0.0.0"}};
    for (const auto& c : cases) {
        // A fresh journal for each case, shared by help, view and opener, so their calls
        // interleave in one list.
        QStringList journal;
        help.journal = &journal;
        view.journal = &journal;
        opener.journal = &journal;
        controller().sendSupportMail(view, QString::fromUtf8(c.file));
        EXPECT_EQ(journal,
                  QStringList({"topic 223",
                               "message Please mention your name,  Windows and program version "
                               "number",
                               "open " + prefix + c.version}))
            << c.file;
    }
}

TEST(SupportMailLink, IsSpelledExactly) {
    // The link is compared character for character, with the address and version given here.
    EXPECT_EQ(shell::supportMailLink("help@example.org", "2.0.1.15"),
              "mailto:help@example.org?subject=clipharbor%20support&body=Hi!%0dMy%20name%20is%20%"
              "0d%20Windows%20version%20:%20%0d%20Program%20version%20:2.0.1.15");
    // The version text is appended as it is, not encoded.
    EXPECT_TRUE(shell::supportMailLink("a@b", "1.0 beta&x").endsWith(":1.0 beta&x"));
}

TEST_F(ShellStartTest, HelpRequestsAndClosingReachTheHelp) {
    controller().showHelpContents();
    controller().showHelpTopic(1502);
    controller().close();
    // The help hears contents and topic requests in order, and closing comes before its windows
    // are closed.
    EXPECT_EQ(help.requests, QStringList({"contents", "topic 1502", "closing", "close"}));
}

} // namespace

namespace {

// With the option on, each new video address copied is offered once (into
// the address box, as at start-up); off, only start-up looks.
TEST_F(ShellStartTest, WatchedClipboardOffersEachNewAddressOnce) {
    clipboard.contents = "http://www.youtube.com/watch?v=first";
    controller().startUp(view);
    EXPECT_TRUE(view.calls.contains("address http://www.youtube.com/watch?v=first"));
    // Only the address offers in view.calls, in the order they were made.
    const auto offered = [&] { return view.calls.filter(QRegularExpression("^address ")); };
    ASSERT_EQ(offered().size(), 1);

    clipboard.copy("http://www.youtube.com/watch?v=unwatched");
    // The option is off by default, so this copy is not offered.
    EXPECT_EQ(offered().size(), 1); // off by default

    platform::writeOption(settings, platform::options::WatchClipboard, 1);
    // The trimmed address line of this text is offered. The exact copy after it is the same
    // address and is not offered again, and start-up's address is not offered a second time
    // either.
    clipboard.copy("some text\nhttp://www.youtube.com/watch?v=second \n");
    clipboard.copy("http://www.youtube.com/watch?v=second"); // the same again
    clipboard.copy("nothing of a video");
    clipboard.copy("http://www.youtube.com/watch?v=first"); // start-up's
    EXPECT_EQ(offered(), QStringList({"address http://www.youtube.com/watch?v=first",
                                      "address http://www.youtube.com/watch?v=second"}));
    // Nothing was added or opened: an offer only fills the box.
    EXPECT_TRUE(opener.opened.isEmpty());

    // With the option off again, copies are no longer offered.
    platform::writeOption(settings, platform::options::WatchClipboard, 0);
    clipboard.copy("http://www.youtube.com/watch?v=third");
    EXPECT_EQ(offered().size(), 2);
}

} // namespace
