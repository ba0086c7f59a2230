// clipharbor: builds the real services and the main window, and runs until the
// window closes.

#include "conversion/core/conversion_controller.h"
#include "explorer/core/explorer_controller.h"
#include "media/library_log.h"
#include "platform/address_settings.h"
#include "platform/clipboard_source.h"
#include "platform/desktop_notices.h"
#include "platform/folders.h"
#include "platform/help_service.h"
#include "platform/settings_store.h"
#include "platform/shell_opener.h"
#include "platform/stall_probe.h"
#include "platform/user_options.h"
#include "platform/version.h"
#include "retrieval/core/background_download_store.h"
#include "retrieval/core/browse_controller.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/sqlite_download_store.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/core/ytdlp_locator.h"
#include "retrieval/core/ytdlp_resolve.h"
#include "retrieval/ui/browser_page.h"
#include "shell/core/done_notices.h"
#include "shell/core/handover.h"
#include "shell/subsystem_links.h"
#include "shell/ui/accessible_combo_box.h"
#include "shell/ui/folder_dialog_picker.h"
#include "shell/ui/help_window.h"
#include "shell/ui/message_box_sink.h"
#include "shell/ui/tform1.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char** argv) {
    // A second start hands its addresses to the running program and ends,
    // before it opens the display.
    const QString handoverSocket = shell::handoverSocketPath(
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), platform::dataFolder());
    const QStringList handed =
        shell::absoluteItems(shell::commandLineItems(argc, argv), QDir::currentPath());
    if (shell::handOverToRunningProgram(handoverSocket, handed)) {
        return 0;
    }
    // The embedded web view shares its OpenGL contexts with the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Start-up measurements only: the longest UI-thread stall, when asked.
    platform::startStallProbeFromEnvironment(&app);
    // Ties the windows to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("clipharbor"));
    shell::installAccessibleComboBoxes();
    media::quietLibraryLog();

    platform::UserSettingsStore settings;
    platform::SystemClipboard clipboard;
    platform::DesktopShellOpener opener;
    shell::HelpWindowHost helpWindows;
    platform::HelpService help(helpWindows);
    shell::FolderDialogPicker folderPicker;
    shell::MessageBoxSink messages;

    const platform::AddressSettings addresses;
    retrieval::BrowseController browse(addresses);
    // The download list across runs: opened, read and written beside the UI
    // thread; it outlives the queue, so every change reaches the file.
    retrieval::BackgroundDownloadStore downloadStore(
        [] { return retrieval::openDownloadStore(platform::dataFolder()); });
    retrieval::DownloadQueue downloads(opener);
    downloads.setStore(&downloadStore);
    // The settings dialog calls the same setters when the user changes them.
    downloads.setDownloadsAtOnce(
        platform::readOption(settings, platform::options::DownloadsAtOnce));
    downloads.setSpeedLimit(platform::readOption(settings, platform::options::SpeedLimitKiBps));
    retrieval::HttpClient http1; // the watch-page fetch; the queue has its own client
    retrieval::WatchPageResolver resolver(
        http1,
        retrieval::StreamHosts{addresses.VideoSiteHost.toStdString(),
                               addresses.GoogleVideoDownloadHost.toStdString()},
        downloads);
    // The page fetch and the downloads name themselves as the embedded browser
    // does, so a site serves them the page the user sees.
    const QString userAgent = retrieval::BrowserPage::engineUserAgent();
    http1.setUserAgent(userAgent);
    downloads.http().setUserAgent(userAgent);
    // yt-dlp for the sites the program's own scanners cannot read: asked
    // beside them, and downloading the rows of their videos itself.
    retrieval::YtDlpLocator ytDlp(&settings);
    retrieval::YtDlpResolve siteResolve(
        ytDlp, [&settings] { return retrieval::readFormatPreference(settings); });
    // yt-dlp names itself as the embedded browser does too.
    const auto ytDlpArguments = [&settings, userAgent] {
        return retrieval::readCookieArguments(settings) +
               QStringList{QStringLiteral("--user-agent"), userAgent};
    };
    siteResolve.setExtraArguments(ytDlpArguments);
    resolver.setSiteResolver(&siteResolve);
    downloads.setYtDlpProgram([&ytDlp] { return ytDlp.findProgram(); });
    downloads.setYtDlpArguments(ytDlpArguments);
    ytDlp.refresh(); // its version, asked beside the UI thread
    helpWindows.setAboutLines([&ytDlp] {
        return QStringList{QStringLiteral("Clipharbor ") +
                               platform::ReadFileVersion(QCoreApplication::applicationFilePath()),
                           ytDlp.aboutText()};
    });
    conversion::ConversionController conversion(
        conversion::ConversionServices{messages, help, &settings, &opener});
    explorer::ExplorerController fileExplorer(opener);
    shell::ShellController shellLogic(
        shell::ShellServices{settings, clipboard, opener, folderPicker, messages, help, addresses});
    const shell::WindowParts parts{browse, downloads, resolver, conversion, fileExplorer};
    // Linked before the window's start-up announces the folders.
    shell::linkSubsystems(shellLogic, parts);

    shell::TForm1 form(shellLogic, parts);
    folderPicker.setParentWindow(&form);
    messages.setParentWindow(&form);
    helpWindows.setParentWindow(&form);
    form.FormCreate(); // start-up, now that its boxes have their parent
    // Maximized only now, with the window's native children in place.
    form.showMaximized();
    shell::HandoverServer handover(handoverSocket);
    // Started together with another: the one that listens first takes this one's items.
    if (!handover.listen() && shell::handOverToRunningProgram(handoverSocket, handed)) {
        return 0;
    }
    QObject::connect(&handover, &shell::HandoverServer::itemsHandedOver, &form,
                     &shell::TForm1::takeSecondStart, Qt::QueuedConnection);
    shellLogic.takeHandedItems(handed);
    // Word when downloads and conversions end while the user looks elsewhere.
    platform::DesktopNotices desktopNotices(opener);
    shell::DoneNotices doneNotices(
        desktopNotices, [&form] { return form.isActiveWindow(); },
        [&settings] { return platform::readFlag(settings, platform::options::Notifications); });
    shell::linkDoneNotices(doneNotices, parts);
    return app.exec();
}
