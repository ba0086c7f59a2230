// chbench-download: one download from a loopback server into a folder, either
// through the real download queue and its HTTP client (with the list model and
// the status label updated on the UI thread, as on the Browser page), or
// through plain libcurl with the same 1024-byte buffer writing to a file.
//
//   chbench-download queue|curl BYTES FOLDER
//   chbench-download hls|ffmpeg STREAM_FOLDER FOLDER
//   chbench-download hls-paced|ffmpeg-paced STREAM_FOLDER FOLDER
//   chbench-download scan|scanstop MIB FOLDER
//
// Both run the transfer beside the UI thread's event loop, whose longest stall
// is measured: for libcurl that loop only ticks, so its figure is what the
// machine and the transfer's threads cause by themselves.
// The server runs in a child process, so the CPU time counted is the
// download's alone (its worker, the UI thread and whatever else it starts).
// Prints one line:
//   "<mode> seconds=<s> cpu_seconds=<s> peak_growth_kib=<k> ui_stall_ms=<ms>".
// The body is generated on the fly and checked by size; the file is removed.
//
// hls and ffmpeg serve the files of STREAM_FOLDER (an HLS stream whose
// playlist is index.m3u8) and save the stream into one file, through the
// queue or through the ffmpeg command copying it ("-c copy"). They print
// "<mode> seconds=<s> bytes=<file size>". hls-paced and ffmpeg-paced do the
// same from a server that waits 50 ms before each answer and sends 4 MB/s on
// each connection (printed as hls and ffmpeg).
//
// scan runs the page scans a resolution runs (the marker scan, then the page
// media scan) over each page of the hostile set at MIB MiB, the best of three
// rounds per page, and prints "scan page=<name> ms_per_mib=<ms>
// wall_ms_per_mib=<ms>" for each (the scan thread's CPU time, and the clock).
// parallel serves three rows of 4 MiB on loopback, each connection paced to
// 1 MiB/s, and downloads them through the queue with SLOTS transfers at once;
// it prints "parallel slots=<n> seconds=<until all three are done>".
// limit runs TRANSFERS downloads from an unpaced loopback server under a
// speed limit of 2048 KiB/s and measures what arrives over 5 s after a
// second to settle; limitchange does so with three after the limit was
// changed from 1024 KiB/s while they ran. Both print "<mode> transfers=<n>
// limit_kib=<KiB/s> rate_kib=<KiB/s> error=<|rate - limit| / limit>".
//
// scanstop serves a hostile page of MIB MiB on loopback, starts "Get video"
// on it through the real resolver and presses Stop once the scan runs; it
// prints "scanstop ms=<Stop to the resolution's end> scan_ms=<Stop's delay>".

#include "media/library_log.h"
#include "platform/shell_opener.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/http_client.h"
#include "retrieval/core/page_media_scan.h"
#include "retrieval/core/part_file.h"
#include "retrieval/core/watch_page_resolver.h"
#include "retrieval/core/watch_page_scan.h"
#include "retrieval/core/ytdlp_locator.h"
#include "retrieval/core/ytdlp_resolve.h"
#include "retrieval/ui/download_list_model.h"

#include "hostile_pages.h"
#include "list_page_stand_in.h"
#include "loopback_http_server.h"
#include "ytdlp_site.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kTickMs = 5;

long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::string(field).size()));
        }
    }
    return 0;
}

// Starts the peak over from the present size (Linux: "5" to clear_refs).
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts the loopback server in a child process serving `bytes` at /video and
// returns its port; the child ends when `*keepAlive` (the write end of a pipe)
// is closed. Forks before any thread exists.
int startServerProcess(qint64 bytes, pid_t& child, int& keepAlive) {
    int portPipe[2];
    int lifePipe[2];
    if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) {
        return -1;
    }
    child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        close(portPipe[0]);
        close(lifePipe[1]);
        int port = -1;
        {
            chtest::LoopbackHttpServer server;
            chtest::HttpResponse body;
            body.generatedBytes = bytes;
            server.route("/video", body);
            port = server.port();
            if (write(portPipe[1], &port, sizeof port) != sizeof port) {
                _exit(1);
            }
            close(portPipe[1]);
            char ignored;
            while (read(lifePipe[0], &ignored, 1) > 0) {
            }
        }
        _exit(0);
    }
    close(portPipe[1]);
    close(lifePipe[0]);
    int port = -1;
    if (read(portPipe[0], &port, sizeof port) != sizeof port) {
        port = -1;
    }
    close(portPipe[0]);
    keepAlive = lifePipe[1];
    return port;
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Serves every file of the folder at "/" + its name.
void serveFolder(chtest::LoopbackHttpServer& server, const QString& folder) {
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + '/' + name);
        if (f.open(QIODevice::ReadOnly)) {
            chtest::HttpResponse r;
            r.body = f.readAll().toStdString();
            server.route("/" + name.toStdString(), r);
        }
    }
}

// As serveFolder, as a distant server answers: each request waits
// kPacedRequestDelayMs, and each connection sends at most 4 MB/s.
constexpr int kPacedRequestDelayMs = 50;
constexpr int kPacedChunkBytes = 40000;
constexpr int kPacedChunkDelayMs = 10;
void serveFolderPaced(chtest::LoopbackHttpServer& server, const QString& folder) {
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + '/' + name);
        if (f.open(QIODevice::ReadOnly)) {
            chtest::HttpResponse r;
            r.body = f.readAll().toStdString();
            r.requestDelayMs = kPacedRequestDelayMs;
            r.chunkBytes = kPacedChunkBytes;
            r.chunkDelayMs = kPacedChunkDelayMs;
            server.route("/" + name.toStdString(), r);
        }
    }
}

int saveStream(QApplication& app, const std::string& mode, const QString& streamFolder,
               const QString& folder, bool paced = false) {
    chtest::LoopbackHttpServer server;
    if (paced) {
        serveFolderPaced(server, streamFolder);
    } else {
        serveFolder(server, streamFolder);
    }
    const QString url = QString::fromStdString(server.url("/index.m3u8"));
    QString file;
    QElapsedTimer clock;
    double seconds = 0;
    if (mode == "ffmpeg") {
        file = folder + "reference.mp4";
        QProcess ffmpeg;
        clock.start();
        ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", url, "-c", "copy", file});
        if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
            std::fprintf(stderr, "ffmpeg: %s\n", ffmpeg.readAllStandardError().constData());
            return 1;
        }
        seconds = clock.nsecsElapsed() / 1e9;
    } else {
        NoOpener opener;
        retrieval::DownloadQueue queue(opener);
        retrieval::DownloadListModel model;
        model.setQueue(&queue);
        QLabel status;
        ListPageStandIn page(model, &status);
        page.afterError = [] { QCoreApplication::exit(1); };
        queue.setView(&page);
        queue.setFlvDir(folder);
        QObject::connect(&queue, &retrieval::DownloadQueue::fileFinished, [&](const QString& path) {
            seconds = clock.nsecsElapsed() / 1e9;
            file = path;
            queue.setDownloadsStopped(true);
            app.quit();
        });
        queue.appendRow(url);
        clock.start();
        queue.runQueue();
        if (app.exec() != 0) {
            return 1;
        }
    }
    const qint64 size = QFileInfo(file).size();
    QFile::remove(file);
    if (size <= 0) {
        std::fprintf(stderr, "%s: no file\n", mode.c_str());
        return 1;
    }
    std::printf("%s seconds=%.3f bytes=%lld\n", mode.c_str(), seconds,
                static_cast<long long>(size));
    return 0;
}

// The scan's own time: on a machine shared with other work the wall clock
// also counts the time the scan waited for a core.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int scanPages(std::size_t mib) {
    const retrieval::StreamHosts hosts{"video.example", "dl.example"};
    const QUrl address(QStringLiteral("https://site.example/watch.html"));
    for (const chtest::HostilePage& p : chtest::hostilePages(mib << 20)) {
        double best = 0;
        double bestWall = 0;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer clock;
            clock.start();
            const double cpuStart = threadCpuMs();
            const auto marker = retrieval::scanWatchPage(p.page, hosts);
            const auto media = retrieval::scanPageMedia(
                QByteArrayView(p.page.data(), qsizetype(p.page.size())), address);
            const double ms = threadCpuMs() - cpuStart;
            const double wallMs = clock.nsecsElapsed() / 1e6;
            if (marker.found || media.empty()) {
                std::fprintf(stderr, "scan: %s: unexpected outcome\n", p.name);
                return 1;
            }
            best = round == 0 ? ms : std::min(best, ms);
            bestWall = round == 0 ? wallMs : std::min(bestWall, wallMs);
        }
        const double mibs = double(p.page.size()) / 1048576.0;
        std::printf("scan page=%s ms_per_mib=%.1f wall_ms_per_mib=%.1f\n", p.name, best / mibs,
                    bestWall / mibs);
    }
    return 0;
}

// The Browser page as the resolver sees it, without a window.
class ResolveStandIn final : public retrieval::ResolveView, public retrieval::DownloadListTarget {
public:
    QString addressText() const override { return address; }
    void showStatus(const QString& text) override { lastStatus = text; }
    void setPageProgress(qint64, qint64) override {}
    void showProgramMessage(const QString&) override {}
    void showError(const QString& text) override { lastStatus = text; }
    void appendAddress(const QString&) override { ++rows; }
    void appendSiteVideo(const retrieval::SiteVideo&) override { ++rows; }
    bool downloadsStopped() const override { return false; }
    void toggleDownloads() override {}
    QString address;
    QString lastStatus;
    int rows = 0;
};

int scanStop(QApplication& app, std::size_t mib) {
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse page;
    page.body = chtest::hostilePages(mib << 20).front().page;
    server.route("/deep.html", page);
    retrieval::HttpClient http;
    ResolveStandIn view;
    view.address = QString::fromStdString(server.url("/deep.html"));
    retrieval::WatchPageResolver resolver(http, {"video.example", "dl.example"}, view);
    resolver.setView(&view);
    QTemporaryDir temp;
    resolver.setTempDirSource([&] { return temp.path() + '/'; });
    QElapsedTimer sinceStop;
    qint64 stopMs = -1;
    QObject::connect(&resolver, &retrieval::WatchPageResolver::resolved, [&] {
        stopMs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        app.quit();
    });
    // Stop comes a moment after the fetch ends, while the copy and the scans run.
    QObject::connect(&http, &retrieval::HttpClient::finished, [&] {
        QTimer::singleShot(50, [&] {
            sinceStop.start();
            resolver.disconnect();
        });
    });
    resolver.resolve();
    app.exec();
    if (stopMs < 0 || view.lastStatus != QLatin1String("Stopped")) {
        std::fprintf(stderr, "scanstop: the scan ended before Stop (%s)\n",
                     qPrintable(view.lastStatus));
        return 1;
    }
    std::printf("scanstop ms=%lld\n", static_cast<long long>(stopMs));
    return 0;
}

// A page that only yt-dlp reads, resolved through the program or by "yt-dlp -J",
// and its video (H.264 video and AAC sound, merged) downloaded through the
// program's row or by yt-dlp alone with the same format.
int ytDlpRound(QApplication& app, const std::string& mode, const QString& folder) {
    qputenv("XDG_CONFIG_HOME", (folder + "config").toLocal8Bit());
    chtest::LoopbackHttpServer server;
    chtest::YtDlpSite site(server, folder + "config");
    const QString page = QString::fromStdString(site.watchUrl("clip"));
    const QString format = QStringLiteral("v720+a-m4a");
    const QString program = QStandardPaths::findExecutable("yt-dlp");
    QElapsedTimer clock;
    double ms = 0;
    if (mode == "ytdlp-json" || mode == "ytdlp-alone") {
        QStringList args{"--ignore-config"};
        args += mode == "ytdlp-json"
                    ? QStringList{"-J", "--no-playlist", "--flat-playlist", "--no-warnings"}
                    : QStringList{"--no-playlist", "--no-mtime", "-P",  folder, "-o",
                                  "alone.%(ext)s", "-f",         format};
        QProcess ytDlp;
        clock.start();
        ytDlp.start(program, args + QStringList{"--", page});
        if (!ytDlp.waitForFinished(600000) || ytDlp.exitCode() != 0) {
            std::fprintf(stderr, "yt-dlp: %s\n", ytDlp.readAllStandardError().constData());
            return 1;
        }
        ms = clock.nsecsElapsed() / 1e6;
        QFile::remove(folder + "alone.mp4");
    } else if (mode == "ytdlp-resolve") {
        struct Page : retrieval::ResolveView {
            QString address;
            QString addressText() const override { return address; }
            void showStatus(const QString&) override {}
            void setPageProgress(qint64, qint64) override {}
            void showProgramMessage(const QString&) override {}
            void showError(const QString&) override {}
        } view;
        struct Rows : retrieval::DownloadListTarget {
            int found = 0;
            void appendAddress(const QString&) override {}
            void appendSiteVideo(const retrieval::SiteVideo&) override { ++found; }
            bool downloadsStopped() const override { return false; }
            void toggleDownloads() override {}
        } rows;
        retrieval::YtDlpLocator locator(nullptr);
        retrieval::YtDlpResolve siteResolve(locator, {});
        retrieval::HttpClient http1;
        retrieval::WatchPageResolver resolver(http1, retrieval::StreamHosts{"a.test", "b.test"},
                                              rows);
        resolver.setView(&view);
        resolver.setTempDirSource([&folder] { return folder; });
        resolver.setSiteResolver(&siteResolve);
        QObject::connect(&resolver, &retrieval::WatchPageResolver::resolved, [&] {
            ms = clock.nsecsElapsed() / 1e6;
            app.quit();
        });
        view.address = page;
        clock.start();
        resolver.resolve();
        app.exec();
        if (rows.found != 1) {
            std::fprintf(stderr, "ytdlp-resolve: no row\n");
            return 1;
        }
    } else {
        NoOpener opener;
        retrieval::DownloadQueue queue(opener);
        retrieval::DownloadListModel model;
        model.setQueue(&queue);
        QLabel status;
        ListPageStandIn listPage(model, &status);
        listPage.afterError = [] { QCoreApplication::exit(1); };
        queue.setView(&listPage);
        queue.setFlvDir(folder);
        queue.setYtDlpProgram([&program] { return program; });
        QString file;
        QObject::connect(&queue, &retrieval::DownloadQueue::fileFinished, [&](const QString& path) {
            ms = clock.nsecsElapsed() / 1e6;
            file = path;
            queue.setDownloadsStopped(true);
            app.quit();
        });
        queue.appendSiteVideo({page, format, {}});
        clock.start();
        queue.runQueue();
        if (app.exec() != 0 || file.isEmpty()) {
            return 1;
        }
        QFile::remove(file);
    }
    std::printf("%s ms=%.1f\n", mode.c_str(), ms);
    return 0;
}

// The queue as the Browser page drives it, over a model and a status label.
struct QueueRun {
    NoOpener opener;
    retrieval::DownloadQueue queue{opener};
    retrieval::DownloadListModel model;
    QLabel status;
    ListPageStandIn page{model, &status};

    explicit QueueRun(const QString& folder) {
        model.setQueue(&queue);
        page.afterError = [] { QCoreApplication::exit(1); };
        queue.setView(&page);
        queue.setFlvDir(folder);
        queue.setPauseMs(100);
    }
    ~QueueRun() {
        for (const retrieval::DownloadRow& row : queue.rows()) {
            for (const QString& path : {row.filePath, row.partPath}) {
                if (!path.isEmpty()) {
                    QFile::remove(path);
                }
            }
            if (!row.partPath.isEmpty()) {
                QFile::remove(retrieval::partInfoPath(row.partPath));
            }
        }
    }
};

int parallelRun(QApplication& app, int slotCount, const QString& folder) {
    constexpr int kRows = 3;
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse paced;
    paced.generatedBytes = 4 << 20;
    paced.chunkBytes = 16 << 10;
    paced.chunkDelayMs = 16; // 1 MiB/s a connection
    server.route("/video", paced);
    QueueRun run(folder);
    run.queue.setDownloadsAtOnce(slotCount);
    int done = 0;
    QElapsedTimer clock;
    double seconds = 0;
    QObject::connect(&run.queue, &retrieval::DownloadQueue::fileFinished, [&](const QString&) {
        if (++done == kRows) {
            seconds = clock.nsecsElapsed() / 1e9;
            run.queue.setDownloadsStopped(true);
            app.quit();
        }
    });
    for (int i = 0; i < kRows; ++i) {
        run.queue.appendRow(QString::fromStdString(server.url("/video?" + std::to_string(i))));
    }
    clock.start();
    run.queue.runQueue();
    if (app.exec() != 0) {
        return 1;
    }
    std::printf("parallel slots=%d seconds=%.3f\n", slotCount, seconds);
    return 0;
}

int limitRun(QApplication& app, const std::string& mode, int transfers, const QString& folder) {
    constexpr int kLimitKib = 2048;
    chtest::LoopbackHttpServer server;
    chtest::HttpResponse fast;
    fast.generatedBytes = qint64(4) << 30; // more than 5 s at the limit can bring
    server.route("/video", fast);
    QueueRun run(folder);
    run.queue.setDownloadsAtOnce(transfers);
    run.queue.setSpeedLimit(mode == "limitchange" ? kLimitKib / 2 : kLimitKib);
    for (int i = 0; i < transfers; ++i) {
        run.queue.appendRow(QString::fromStdString(server.url("/video?" + std::to_string(i))));
    }
    const auto received = [&] {
        qint64 sum = 0;
        for (const retrieval::DownloadRow& row : run.queue.rows()) {
            sum += row.receivedBytes;
        }
        return sum;
    };
    const auto wait = [&](int ms) {
        QTimer::singleShot(ms, &app, &QCoreApplication::quit);
        app.exec();
    };
    run.queue.runQueue();
    if (mode == "limitchange") {
        wait(2000);
        run.queue.setSpeedLimit(kLimitKib);
    }
    wait(1000);
    const qint64 before = received();
    QElapsedTimer clock;
    clock.start();
    wait(5000);
    const double rateKib = double(received() - before) / 1024.0 / (clock.nsecsElapsed() / 1e9);
    run.queue.setDownloadsStopped(true);
    wait(300);
    std::printf("%s transfers=%d limit_kib=%d rate_kib=%.1f error=%.4f\n", mode.c_str(), transfers,
                kLimitKib, rateKib, std::abs(rateKib - kLimitKib) / kLimitKib);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]).rfind("ytdlp-", 0) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return ytDlpRound(app, argv[1], QString::fromLocal8Bit(argv[2]) + '/');
    }
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: chbench-download queue|curl BYTES FOLDER\n"
                     "       chbench-download hls|ffmpeg STREAM_FOLDER FOLDER\n"
                     "       chbench-download hls-paced|ffmpeg-paced STREAM_FOLDER FOLDER\n"
                     "       chbench-download scan|scanstop MIB FOLDER\n"
                     "       chbench-download parallel SLOTS FOLDER\n"
                     "       chbench-download limit|limitchange TRANSFERS FOLDER\n"
                     "       chbench-download ytdlp-row|ytdlp-alone|ytdlp-resolve|ytdlp-json "
                     "FOLDER\n");
        return 2;
    }
    if (std::string(argv[1]) == "parallel" || std::string(argv[1]).rfind("limit", 0) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[3]) + '/';
        return std::string(argv[1]) == "parallel"
                   ? parallelRun(app, std::stoi(argv[2]), folder)
                   : limitRun(app, argv[1], std::stoi(argv[2]), folder);
    }
    if (std::string(argv[1]) == "scan") {
        QCoreApplication app(argc, argv);
        return scanPages(std::stoul(argv[2]));
    }
    if (std::string(argv[1]) == "scanstop") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return scanStop(app, std::stoul(argv[2]));
    }
    if (std::string(argv[1]) == "hls" || std::string(argv[1]) == "ffmpeg") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        media::quietLibraryLog(); // as the program does, and as quiet as ffmpeg's -v error
        return saveStream(app, argv[1], QString::fromLocal8Bit(argv[2]),
                          QString::fromLocal8Bit(argv[3]) + '/');
    }
    if (std::string(argv[1]) == "hls-paced" || std::string(argv[1]) == "ffmpeg-paced") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        media::quietLibraryLog();
        const std::string mode = std::string(argv[1]).substr(0, std::string(argv[1]).find('-'));
        return saveStream(app, mode, QString::fromLocal8Bit(argv[2]),
                          QString::fromLocal8Bit(argv[3]) + '/', true);
    }
    const std::string mode = argv[1];
    const qint64 bytes = std::stoll(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]) + '/';
    pid_t serverPid = -1;
    int serverLife = -1;
    const int port = startServerProcess(bytes, serverPid, serverLife);
    if (port <= 0) {
        std::fprintf(stderr, "cannot start the loopback server\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/video";

    // The UI thread's longest gap between two ticks, less the interval.
    QElapsedTimer tick;
    qint64 stallMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { stallMs = std::max(stallMs, tick.restart() - kTickMs); });

    QString file;
    double seconds = 0;
    double cpuSeconds = 0;
    double cpuStart = 0;
    long baseKib = 0;
    if (mode == "curl") {
        file = folder + "reference.flv";
        CURL* curl = curl_easy_init();
        std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 1024L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
        baseKib = statusKib("VmRSS:");
        resetPeak();
        // The transfer runs beside an event loop that only ticks: the stalls
        // the machine and the transfer's threads cause by themselves.
        CURLcode rc = CURLE_OK;
        QElapsedTimer clock;
        ticker.start(kTickMs);
        tick.start();
        cpuStart = processCpuSeconds();
        clock.start();
        std::thread transfer([&] {
            rc = curl_easy_perform(curl);
            seconds = clock.nsecsElapsed() / 1e9;
            cpuSeconds = processCpuSeconds() - cpuStart;
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        app.exec();
        transfer.join();
        ticker.stop();
        std::fclose(out);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) {
            std::fprintf(stderr, "curl: %s\n", curl_easy_strerror(rc));
            return 1;
        }
    } else {
        NoOpener opener;
        retrieval::DownloadQueue queue(opener);
        retrieval::DownloadListModel model;
        model.setQueue(&queue);
        QTableView grid;
        grid.setModel(&model);
        QLabel status;
        ListPageStandIn page(model, &status);
        page.afterError = [] { QCoreApplication::exit(1); };
        queue.setView(&page);
        queue.setFlvDir(folder);
        grid.show();
        status.show();
        QElapsedTimer clock;
        QObject::connect(&queue, &retrieval::DownloadQueue::fileFinished, [&](const QString& path) {
            seconds = clock.nsecsElapsed() / 1e9;
            cpuSeconds = processCpuSeconds() - cpuStart;
            file = path;
            queue.setDownloadsStopped(true);
            app.quit();
        });
        queue.appendRow(QString::fromStdString(url));
        app.processEvents();
        baseKib = statusKib("VmRSS:");
        resetPeak();
        ticker.start(kTickMs);
        tick.start();
        cpuStart = processCpuSeconds();
        clock.start();
        queue.runQueue();
        if (app.exec() != 0) {
            return 1;
        }
        ticker.stop();
    }
    const long growthKib = statusKib("VmHWM:") - baseKib;
    close(serverLife);
    waitpid(serverPid, nullptr, 0);
    const qint64 size = QFileInfo(file).size();
    QFile::remove(file);
    if (size != bytes) {
        std::fprintf(stderr, "%s: the file holds %lld of %lld bytes\n", mode.c_str(),
                     static_cast<long long>(size), static_cast<long long>(bytes));
        return 1;
    }
    std::printf("%s seconds=%.3f cpu_seconds=%.3f peak_growth_kib=%ld ui_stall_ms=%lld\n",
                mode.c_str(), seconds, cpuSeconds, growthKib, static_cast<long long>(stallMs));
    return 0;
}
