#include "shell/subsystem_links.h"

#include "conversion/core/conversion_controller.h"
#include "explorer/core/explorer_controller.h"
#include "media/probe.h"
#include "platform/user_options.h"
#include "retrieval/core/browse_controller.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/watch_page_resolver.h"
#include "shell/core/done_notices.h"
#include "shell/core/shell_controller.h"
#include "shell/ui/tform1.h"

#include <QFileInfo>

#include <algorithm>

namespace shell {

void linkSubsystems(ShellController& shell, const WindowParts& parts) {
    retrieval::DownloadQueue& downloads = parts.downloads;
    retrieval::WatchPageResolver& resolver = parts.resolver;
    conversion::ConversionController& conversion = parts.conversion;
    retrieval::BrowseController& browse = parts.browse;

    // Every finished download lands on the conversion list.
    QObject::connect(&downloads, &retrieval::DownloadQueue::fileFinished, &shell,
                     [&conversion](const QString& path) { conversion.AddConversionFile(path); });
    // Stop breaks off a watch-page fetch and the editing control's running
    // save before the web view stops.
    browse.setStopSteps([&resolver] { resolver.disconnect(); },
                        [&conversion] { conversion.engine().Cancel(); });
    // Start-up's steps that belong to the converter and the browser.
    QObject::connect(&shell, &ShellController::appDirFound, &shell,
                     [&conversion](const QString& appDir) { conversion.startUp(appDir); });
    QObject::connect(&shell, &ShellController::clipboardAddressFound, &shell,
                     [&browse](const QString& address) { browse.showAddress(address); });
    QObject::connect(&shell, &ShellController::startPageRequested, &shell,
                     [&browse](const QString& address) { browse.openStartPage(address); });
    // Each subsystem keeps the folders it works in: new downloads go to FlvDir,
    // the watch-page copy to TempDir, saves start from the converter's three.
    QObject::connect(&shell, &ShellController::foldersChanged, &shell,
                     [&downloads, &resolver, &conversion](const WorkingFolders& f) {
                         downloads.setFlvDir(f.flvDir);
                         resolver.setTempDirSource([tempDir = f.tempDir] { return tempDir; });
                         conversion.setFolderSource(
                             [folders = conversion::ConversionFolders{
                                  f.appDir, f.videoDir, f.flvDir}] { return folders; });
                     });
    // Options the queue holds take a change at once; the others are read at each use.
    QObject::connect(&shell, &ShellController::optionChanged, &downloads,
                     [&downloads](const platform::UserOption* option, int value) {
                         if (option == &platform::options::DownloadsAtOnce) {
                             downloads.setDownloadsAtOnce(value);
                         } else if (option == &platform::options::SpeedLimitKiBps) {
                             downloads.setSpeedLimit(value);
                         }
                     });
    QObject::connect(&shell, &ShellController::startedUp, &shell,
                     [&conversion] { conversion.removeLeftoverSaves(); });
    QObject::connect(&shell, &ShellController::activated, &shell, [&conversion, &downloads] {
        conversion.pageActivated();
        downloads.activate();
    });
    QObject::connect(&shell, &ShellController::closing, &shell,
                     [&downloads] { downloads.setDownloadsStopped(true); });
    // Closing asks first while downloads run.
    shell.setRunningDownloadsSource([&downloads] { return downloads.runningCount(); });
    // A rename in the Files page carries over to the row that owns the file.
    QObject::connect(&parts.explorer, &explorer::ExplorerController::renamed, &shell,
                     [&downloads](const QString& oldPath, const QString& newPath) {
                         downloads.fileRenamed(oldPath, newPath);
                     });
    // Handed-over addresses go through "Get video" as if typed, one at a
    // time; files of a kind the engine reads go to the conversion list.
    shell.getVideoQueue().setSteps([&resolver] { return resolver.busy(); },
                                   [&browse, &resolver](const QString& address) {
                                       browse.showAddress(address);
                                       browse.addressResolved(address);
                                       resolver.resolve();
                                   });
    QObject::connect(
        &resolver, &retrieval::WatchPageResolver::resolved, &shell,
        [&shell] { shell.getVideoQueue().resolutionEnded(); }, Qt::QueuedConnection);
    shell.setReadableFileTest([](const QString& file) {
        const std::string suffix = QFileInfo(file).suffix().toLower().toStdString();
        const std::vector<std::string> readable = media::readableExtensions();
        return !suffix.empty() &&
               std::find(readable.begin(), readable.end(), suffix) != readable.end();
    });
    QObject::connect(&shell, &ShellController::mediaFilesHandedOver, &shell,
                     [&conversion](const QStringList& files) {
                         for (const QString& file : files) {
                             conversion.AddConversionFile(file);
                         }
                     });
    // Closing one of the converter's own message boxes activates the window.
    QObject::connect(&conversion, &conversion::ConversionController::programMessageClosed, &shell,
                     &ShellController::activate);
}

void linkDoneNotices(DoneNotices& notices, const WindowParts& parts) {
    QObject::connect(&parts.downloads, &retrieval::DownloadQueue::fileFinished, &notices,
                     [&notices](const QString& path) { notices.downloadEnded(path, true); });
    QObject::connect(&parts.downloads, &retrieval::DownloadQueue::downloadFailed, &notices,
                     [&notices](const QString& address) { notices.downloadEnded(address, false); });
    QObject::connect(
        &parts.conversion, &conversion::ConversionController::runEnded, &notices,
        [&notices](const QString& file, bool ok) { notices.conversionEnded(file, ok); });
}

} // namespace shell
