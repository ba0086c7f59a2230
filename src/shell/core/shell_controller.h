#pragma once

// The shell's logic behind the main window: start-up, activation, closing,
// Change dir and the web-site link. It holds the working folders; the window
// implements ShellView, and the other subsystems hear of what concerns them
// (the folders, activation, closing) through its notices, which main() links.

#include "platform/address_settings.h"
#include "shell/core/handover.h"
#include "shell/core/working_folders.h"

#include <QObject>
#include <QString>

#include <functional>

namespace platform {
struct UserOption;
class ApplicationHelp;
class ClipboardSource;
class FolderPicker;
class MessageSink;
class SettingsStore;
class ShellOpener;
} // namespace platform

namespace shell {

// What the shell's logic does to the window itself; what concerns a page or
// another subsystem goes out as one of the controller's notices.
class ShellView {
public:
    virtual ~ShellView() = default;
    virtual void showBrowserPage() = 0;
    virtual void showExplorerPage() = 0;
    virtual void setCaption(const QString& caption) = 0;
    // The program's own message with an OK button; returns once it is closed.
    virtual void showProgramMessage(const QString& text) = 0;
    // The question before quitting, with a "don't ask again" choice; true
    // when the user chose to quit. Returns once answered.
    virtual bool askToQuit(const QString& text, bool& dontAskAgain) = 0;
    // A second start handed something over: the window comes to the front.
    virtual void bringToFront() {}
};

struct ShellServices {
    platform::SettingsStore& settings;
    platform::ClipboardSource& clipboard;
    platform::ShellOpener& opener;
    platform::FolderPicker& folderPicker;
    platform::MessageSink& messages;
    platform::ApplicationHelp& help;
    platform::AddressSettings addresses;
};

class ShellController : public QObject {
    Q_OBJECT
public:
    explicit ShellController(ShellServices services, QObject* parent = nullptr);
    ~ShellController() override;

    // The start-up routine (the window's creation): its steps go to the view
    // and out as notices, in order. An error ends it at the
    // failing step: the error box shows the text, the remaining steps are
    // skipped and the values set so far stay. A stored video folder that
    // cannot be written is shown in the error box once, and start-up goes on
    // with the default folders.
    // Whatever step failed, foldersChanged then gives the folders set so far,
    // and startedUp follows.
    void startUp(ShellView& view);

    // The window became active: its first activation, and after each of the
    // program's own message boxes. Announces it (activated).
    void activate();

    // Asked before the window closes: while downloads run, the user is asked
    // once ("2 downloads are running; they will continue next time. Quit?")
    // unless they chose not to be asked again. True when the window may close.
    bool confirmClose(ShellView& view);
    // How many downloads run (linkSubsystems gives it; none without).
    void setRunningDownloadsSource(std::function<int()> count) {
        runningDownloads_ = std::move(count);
    }

    // The window closes: announces it (closing), then the help windows go.
    void close();

    // A value of the window's layout kept across runs (the splitter's place);
    // empty when there is none or it cannot be read. Writing one that fails
    // changes nothing: the layout is not worth an error box.
    QString layoutValue(const QString& name) const;
    void keepLayoutValue(const QString& name, const QString& value);

    // Change dir: the user picks a new video folder. Cancelling, or a pick
    // without a file-system path, changes nothing; a folder that cannot be
    // written is refused in the error box and changes nothing either. A
    // folder taken is announced (foldersChanged).
    void changeVideoDir();

    // "Browse files": the Explorer page, showing the download folder
    // (folderToShow).
    void browseFiles(ShellView& view);

    // Opens the maker's web site with the desktop's browser.
    void openWebSite();

    // Help: the help file's table of contents.
    void showHelpContents();
    // The help topic with this context number.
    void showHelpTopic(int contextId);
    // E-mail: the support topic, then the reminder (waits for its OK), then
    // the support mail with the version read from the program file.
    void sendSupportMail(ShellView& view, const QString& programFile);

    // Items handed over from outside the window (the command line, a second
    // start, a drop): web addresses go through "Get video" one after another,
    // as if typed; files of a kind the program reads go to the conversion
    // list (mediaFilesHandedOver); the rest is named in one error box.
    void takeHandedItems(const QStringList& items);
    // The same from a second start: the window comes to the front first.
    void takeSecondStart(ShellView& view, const QStringList& items);
    // Which files the conversion list takes (linkSubsystems gives it; none without).
    void setReadableFileTest(std::function<bool(const QString&)> test) {
        isReadableFile_ = std::move(test);
    }
    // The handed-over addresses waiting for "Get video".
    GetVideoQueue& getVideoQueue() { return getVideo_; }

    // The settings dialog: an option's value as stored (its default when it
    // is not), and a change the user made, kept and announced
    // (optionChanged) when it differs; a store that cannot be written says
    // so in the error box and nothing is announced.
    int optionValue(const platform::UserOption& option) const;
    void changeOption(const platform::UserOption& option, int value);

    const WorkingFolders& folders() const { return folders_; }
    const platform::AddressSettings& addresses() const { return services_.addresses; }
    platform::MessageSink& messages() const { return services_.messages; }

signals:
    // Start-up found AppDir: the converter takes its first values (play
    // stopped, no conversion, the save dialog starting there).
    void appDirFound(const QString& appDir);
    // Start-up found a watch page's address on the clipboard, or (with the
    // option to watch it) a new one was copied: it goes into the address box;
    // nothing opens.
    void clipboardAddressFound(const QString& address);
    // The embedded browser goes to its start page; loading goes on by itself.
    void startPageRequested(const QString& address);
    // The converter shows the settings panel of the chosen output format.
    void formatPanelRequested();
    // The Explorer page's file view goes to this folder.
    void folderToShow(const QString& folder);
    // The working folders, at start-up and after Change dir took a folder.
    void foldersChanged(const shell::WorkingFolders& folders);
    // The start-up routine ended (also after a failing step).
    void startedUp();
    void activated();
    void closing();
    // The user changed an option in the settings dialog; value is as stored.
    void optionChanged(const platform::UserOption* option, int value);
    // Handed-over files the conversion list takes, in their order.
    void mediaFilesHandedOver(const QStringList& files);

private:
    ShellServices services_;
    WorkingFolders folders_;
    std::function<int()> runningDownloads_;
    void clipboardChanged();

    std::function<bool(const QString&)> isReadableFile_;
    // The addresses the clipboard offered already, each offered once.
    QStringList offeredAddresses_;
    GetVideoQueue getVideo_;
};

} // namespace shell
