/*
 * Carries out the main window's actions with the services in ShellServices, speaking to the view
 * directly and to other subsystems through signals. startUp runs its steps in order inside one try
 * block: a PlatformError skips the remaining steps, but foldersChanged and startedUp still follow.
 * The clipboard handler set there calls clipboardChanged on later copies; the destructor clears it
 * because it captures this. Options, layout values and the video folder all go through the same
 * settings store.
 */
#include "shell/core/shell_controller.h"

#include "platform/application_help.h"
#include "platform/clipboard_source.h"
#include "platform/folder_picker.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "platform/platform_error.h"
#include "platform/product.h"
#include "platform/settings_store.h"
#include "platform/shell_opener.h"
#include "platform/user_options.h"
#include "platform/version.h"
#include "shell/core/clipboard_scan.h"
#include "shell/core/support_links.h"

namespace shell {

ShellController::ShellController(ShellServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

ShellController::~ShellController() {
    services_.clipboard.setChangeHandler({});
}

void ShellController::startUp(ShellView& view) {
    try {
        // The browse history and its flags start at their first values with the
        // browse controller, which lives as long as the window.
        view.showBrowserPage();
        folders_.appDir = platform::appDir();
        emit appDirFound(folders_.appDir);

        const platform::AddressSettings& addresses = services_.addresses;
        // The start-up scan offers an address whatever the WatchClipboard option says; it is
        // recorded so a later copy of the same address is not offered again.
        if (const std::optional<QString> address = scanClipboardText(
                services_.clipboard.text(), addresses.GoogleVideoHost, addresses.YouTubeDomain)) {
            offeredAddresses_ << *address;
            emit clipboardAddressFound(*address);
        }
        // Later copies are offered only when the user asked for it; the
        // option is read at each copy, so a change in the dialog holds at once.
        services_.clipboard.setChangeHandler([this] { clipboardChanged(); });
        emit startPageRequested(addresses.StartPageAddress);
        services_.help.setHelpFile(folders_.appDir + QStringLiteral("OstraHelp.chm"));
        view.setCaption(QString::fromLatin1(platform::ProductKey));

        // A returned problem text is shown but does not end start-up; only a thrown PlatformError
        // does that.
        if (const std::optional<QString> problem =
                setUpVideoFolders(folders_, services_.settings, platform::defaultVideoRoot())) {
            services_.messages.showError(*problem);
        }
        emit formatPanelRequested();
        platform::deletePlainFiles(folders_.tempDir);
        emit folderToShow(folders_.videoDir);
    } catch (const platform::PlatformError& error) {
        services_.messages.showError(error.text());
    }
    // Outside the try, so these go out after a failed step too, carrying whatever folders_ holds
    // at that point.
    emit foldersChanged(folders_);
    emit startedUp();
}

void ShellController::clipboardChanged() {
    if (!platform::readFlag(services_.settings, platform::options::WatchClipboard)) {
        return;
    }
    const std::optional<QString> address =
        scanClipboardText(services_.clipboard.text(), services_.addresses.GoogleVideoHost,
                          services_.addresses.YouTubeDomain);
    // offeredAddresses_ only grows, so each address is offered at most once per run, whether it
    // was first seen at start-up or on a copy.
    if (!address || offeredAddresses_.contains(*address)) {
        return;
    }
    offeredAddresses_ << *address;
    emit clipboardAddressFound(*address);
}

void ShellController::activate() {
    emit activated();
}

namespace {

// The settings' value that stops the question before quitting.
const QString kAskBeforeQuit = QStringLiteral("AskBeforeQuit");

} // namespace

bool ShellController::confirmClose(ShellView& view) {
    // With no count source set, running is 0 and the window closes without asking.
    const int running = runningDownloads_ ? runningDownloads_() : 0;
    // Only the stored text "no" stops the question; a missing or unreadable value reads as empty,
    // so the user is asked.
    if (running <= 0 || layoutValue(kAskBeforeQuit) == QLatin1String("no")) {
        return true;
    }
    const QString text =
        running == 1
            ? QStringLiteral("1 download is running; it will continue next time. Quit?")
            : QStringLiteral("%1 downloads are running; they will continue next time. Quit?")
                  .arg(running);
    bool dontAskAgain = false;
    const bool quit = view.askToQuit(text, dontAskAgain);
    // "Don't ask again" holds for a quit; after a "No" the next close asks again.
    if (quit && dontAskAgain) {
        keepLayoutValue(kAskBeforeQuit, QStringLiteral("no"));
    }
    return quit;
}

QString ShellController::layoutValue(const QString& name) const {
    try {
        // A missing value and a store error both come back as an empty string.
        return services_.settings.readString(name).value_or(QString());
    } catch (const platform::PlatformError&) {
        return {};
    }
}

void ShellController::keepLayoutValue(const QString& name, const QString& value) {
    try {
        // The key is created before the write; a PlatformError from either step is swallowed and
        // nothing is reported.
        services_.settings.createKey();
        services_.settings.writeString(name, value);
    } catch (const platform::PlatformError&) {
    }
}

void ShellController::close() {
    emit closing();
    services_.help.closeWindows();
}

void ShellController::changeVideoDir() {
    // The picker starts at the current video folder; a cancel gives nothing and leaves everything
    // as it was.
    const std::optional<QString> picked = services_.folderPicker.pickFolder(folders_.videoDir);
    if (!picked.has_value()) {
        return;
    }
    try {
        // When adoptVideoDir returns false the pick is not taken, and neither signal is emitted.
        if (!adoptVideoDir(folders_, services_.settings, *picked)) {
            return;
        }
        emit folderToShow(folders_.videoDir);
        emit foldersChanged(folders_);
    } catch (const platform::PlatformError& error) {
        services_.messages.showError(error.text());
    }
}

int ShellController::optionValue(const platform::UserOption& option) const {
    return platform::readOption(services_.settings, option);
}

void ShellController::changeOption(const platform::UserOption& option, int value) {
    // Compared with the stored value (or the default), so choosing the current value again writes
    // nothing and emits nothing.
    if (optionValue(option) == value) {
        return;
    }
    try {
        services_.settings.createKey();
        platform::writeOption(services_.settings, option, value);
    } catch (const platform::PlatformError& error) {
        services_.messages.showError(error.text());
        return;
    }
    // The value is read back after the write, so receivers get what the store holds.
    emit optionChanged(&option, optionValue(option));
}

void ShellController::takeHandedItems(const QStringList& items) {
    // With no readable-file test set, every local file lands in refused.
    const HandedItems sorted = sortHandedItems(items, isReadableFile_);
    if (!sorted.mediaFiles.isEmpty()) {
        emit mediaFilesHandedOver(sorted.mediaFiles);
    }
    // Called even with no addresses; add then only pumps, which may start an address queued
    // earlier.
    getVideo_.add(sorted.videoAddresses);
    if (!sorted.refused.isEmpty()) {
        services_.messages.showError(
            QStringLiteral("Clipharbor takes web addresses (http or https) and video files it can "
                           "convert. It cannot take:\n") +
            sorted.refused.join(QLatin1Char('\n')));
    }
}

void ShellController::takeSecondStart(ShellView& view, const QStringList& items) {
    view.bringToFront();
    takeHandedItems(items);
}

void ShellController::browseFiles(ShellView& view) {
    view.showExplorerPage();
    emit folderToShow(folders_.flvDir);
}

void ShellController::openWebSite() {
    services_.opener.open(services_.addresses.WebSiteAddress);
}

void ShellController::showHelpContents() {
    services_.help.showContents();
}

void ShellController::showHelpTopic(int contextId) {
    services_.help.showTopic(contextId);
}

void ShellController::sendSupportMail(ShellView& view, const QString& programFile) {
    services_.help.showTopic(SupportHelpTopic);
    view.showProgramMessage(SupportMailReminder);
    services_.opener.open(supportMailLink(services_.addresses.SupportAddress,
                                          platform::ReadFileVersion(programFile)));
}

} // namespace shell
