#pragma once

// The shell's logic behind the main window: start-up, Change dir and the
// web-site link. It holds the working folders and the first
// values of the state other parts of the window share; the window hands it its
// services and implements ShellView.

#include "platform/address_settings.h"
#include "shell/core/working_folders.h"

#include <QString>

namespace platform {
class ApplicationHelp;
class ClipboardSource;
class FolderPicker;
class MessageSink;
class SettingsStore;
class ShellOpener;
} // namespace platform

namespace shell {

// What the shell's logic does to the window and its pages.
class ShellView {
public:
    virtual ~ShellView() = default;
    virtual void showBrowserPage() = 0;
    // The address box's text; setting it opens nothing.
    virtual void setAddressText(const QString& text) = 0;
    // Sends the embedded browser to its start page; loading goes on by itself.
    virtual void loadStartPage(const QString& address) = 0;
    virtual void setCaption(const QString& caption) = 0;
    // The converter's first values: play stopped, no conversion, the save
    // dialog starting in AppDir.
    virtual void resetConversionState(const QString& appDir) = 0;
    // Shows the settings panel of the chosen output format.
    virtual void chooseFormatPanel() = 0;
    virtual void showExplorerPage() = 0;
    // Points the Explorer page's file view at the folder.
    virtual void setShellListPath(const QString& folder) = 0;
    // The program's own message with an OK button; returns once it is closed.
    virtual void showProgramMessage(const QString& text) = 0;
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

class ShellController {
public:
    explicit ShellController(ShellServices services);

    // The start-up routine (the window's creation). An error ends it at the
    // failing step: the error box shows the text, the remaining steps are
    // skipped and the values set so far stay. A stored video folder that
    // cannot be written is shown in the error box once, and start-up goes on
    // with the default folders.
    void startUp(ShellView& view);

    // The window closes: the help windows go with it. Nothing is saved.
    void close();

    // Change dir: the user picks a new video folder. Cancelling, or a pick
    // without a file-system path, changes nothing; a folder that cannot be
    // written is refused in the error box and changes nothing either.
    void changeVideoDir(ShellView& view);

    // "Browse files": the Explorer page, showing the download folder.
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

    const WorkingFolders& folders() const { return folders_; }
    const platform::AddressSettings& addresses() const { return services_.addresses; }

private:
    ShellServices services_;
    WorkingFolders folders_;
};

} // namespace shell
