// chbench-soak FOLDER CLIP_DIR: long use of the download list and the
// conversion list, as the pages drive them (the list model and a table view
// follow the queue on the UI thread).
//
// Downloads: 100 rows downloaded from a loopback server, then 1,000 passes of
// the queue in which each pass downloads one new row while the oldest row
// goes; then the list grows to 10,000 rows (the new ones with their files in
// place, as downloaded earlier) and the queue makes 20 such passes over it.
// Conversion: every clip of CLIP_DIR on the conversion list (as finished
// downloads add them), then one AVI run joining them all.
//
// A 5 ms timer on the UI thread measures its longest stall throughout; the
// resident memory is read at the 100th and at the 1,000th pass.
// Prints "soak.<figure>: value [details] (goal)" lines. The server runs in a
// process of its own, so its threads and records do not count as ours.

#include "conversion/ui/converter_page.h"
#include "media/library_log.h"
#include "platform/application_help.h"
#include "platform/message_sink.h"
#include "platform/shell_opener.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/ui/download_list_model.h"

#include "list_page_stand_in.h"
#include "loopback_http_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTickMs = 5;
// The queue's pause between passes: long enough that a row added at the end of
// a pass is there when the next one starts; taken out of the pass figures.
constexpr int kPauseMs = 10;
constexpr int kBodyBytes = 2048;

double residentMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

// The UI thread's longest gap between two ticks, less the interval.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 nowNs = clock_.nsecsElapsed();
            longestNs_ = std::max(longestNs_, nowNs - lastNs_ - kTickMs * 1000000LL);
            lastNs_ = nowNs;
        });
        clock_.start();
        timer_.start(kTickMs);
    }
    // The longest stall since the last call.
    double takeMs() {
        const double ms = double(longestNs_) / 1e6;
        longestNs_ = 0;
        return ms;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

bool spin(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

class QuietMessages final : public platform::MessageSink {
public:
    void showError(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void showMessage(const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
};

// The loopback server in a child process; it ends when the parent's end of the
// pipe closes. Returns the port, or 0.
int startServerProcess(pid_t& child) {
    int toParent[2];
    int fromParent[2];
    if (pipe(toParent) != 0 || pipe(fromParent) != 0) {
        return 0;
    }
    child = fork();
    if (child == 0) {
        close(toParent[0]);
        close(fromParent[1]);
        chtest::LoopbackHttpServer server;
        chtest::HttpResponse body;
        body.generatedBytes = kBodyBytes;
        server.route("/clip", body);
        const int port = server.port();
        (void)!write(toParent[1], &port, sizeof port);
        char byte = 0;
        (void)!read(fromParent[0], &byte, 1);
        _exit(0); // the server's connection threads need no goodbye
    }
    close(toParent[1]);
    close(fromParent[0]);
    int port = 0;
    if (read(toParent[0], &port, sizeof port) != sizeof port) {
        port = 0;
    }
    close(toParent[0]);
    // fromParent[1] stays open until this process ends.
    return port;
}

struct DownloadFigures {
    bool ok = false;
    double passMs100 = 0;
    double slowestPassMs100 = 0;
    double passMs10000 = 0;
    double slowestPassMs10000 = 0;
    double residentAtPass100Mib = 0;
    double residentAtPass1000Mib = 0;
    double residentAt10000RowsMib = 0;
    double stallMs100 = 0;
    double stallMs10000 = 0;
};

DownloadFigures soakDownloads(const QString& folder, const std::string& address) {
    DownloadFigures figures;
    const QString url = QString::fromStdString(address);
    NoOpener opener;
    retrieval::DownloadQueue queue(opener);
    retrieval::DownloadListModel model;
    model.setQueue(&queue);
    QTableView grid;
    grid.setModel(&model);
    grid.resize(1000, 600);
    QLabel status;
    ListPageStandIn page(model, &status);
    std::function<void()> passEnded;
    queue.setView(&page);
    queue.setFlvDir(folder);
    queue.setPauseMs(kPauseMs);
    grid.show();
    status.show();

    int finished = 0;
    QObject::connect(&queue, &retrieval::DownloadQueue::fileFinished, [&] { ++finished; });
    QObject::connect(&queue, &retrieval::DownloadQueue::passFinished, [&] {
        if (passEnded) {
            passEnded();
        }
    });

    // Passes in which the oldest row goes (its file with it) and a new row comes,
    // so that every pass downloads one file.
    QElapsedTimer passClock;
    std::vector<double> passMs;
    int passesLeft = 0;
    std::function<void()> atPassEnd;
    passEnded = [&] {
        if (passesLeft <= 0) {
            return;
        }
        passMs.push_back(double(passClock.nsecsElapsed()) / 1e6 - kPauseMs);
        passClock.restart();
        --passesLeft;
        // Not inside the queue's own call: the next turn of the event loop.
        QTimer::singleShot(0, &queue, [&] {
            if (atPassEnd) {
                atPassEnd();
            }
            QFile::remove(queue.rows().front().filePath);
            queue.deleteRow(0);
            queue.appendRow(url);
        });
    };
    const auto runPasses = [&](int count) {
        passMs.clear();
        passesLeft = count;
        passClock.start();
        return spin([&] { return passesLeft == 0 || page.failed; }, 900000) && !page.failed;
    };
    const auto allDownloaded = [&] {
        return spin(
                   [&] {
                       return page.failed || std::all_of(queue.rows().begin(), queue.rows().end(),
                                                         [](const retrieval::DownloadRow& r) {
                                                             return !r.filePath.isEmpty();
                                                         });
                   },
                   300000) &&
               !page.failed;
    };

    StallMeter stalls;
    queue.runQueue();
    for (int i = 0; i < 100; ++i) {
        queue.appendRow(url);
    }
    if (!allDownloaded()) {
        return figures;
    }
    atPassEnd = [&] {
        if (passMs.size() == 100) {
            figures.residentAtPass100Mib = residentMib();
        }
    };
    if (!runPasses(1000)) {
        return figures;
    }
    figures.residentAtPass1000Mib = residentMib();
    figures.stallMs100 = stalls.takeMs();
    // The first passes warm caches up; the figures are what a pass costs after.
    figures.passMs100 = median(passMs);
    figures.slowestPassMs100 = *std::max_element(passMs.begin() + 10, passMs.end());

    // 9,900 more rows whose files are there, as downloaded earlier (each a link
    // to one downloaded file, so the disk holds one body).
    atPassEnd = nullptr;
    const QString body = queue.rows().front().filePath;
    for (int i = queue.rowCount(); i < 10000; ++i) {
        const QString file = folder + QStringLiteral("earlier%1.flv").arg(i);
        if (::link(QFile::encodeName(body).constData(), QFile::encodeName(file).constData()) != 0) {
            std::fprintf(stderr, "cannot link %s\n", qPrintable(file));
            return figures;
        }
        queue.appendRow(url, kBodyBytes, file);
    }
    if (!allDownloaded()) {
        return figures;
    }
    stalls.takeMs();
    if (!runPasses(20)) {
        return figures;
    }
    figures.residentAt10000RowsMib = residentMib();
    figures.stallMs10000 = stalls.takeMs();
    figures.passMs10000 = median(passMs);
    figures.slowestPassMs10000 = *std::max_element(passMs.begin() + 1, passMs.end());
    queue.setDownloadsStopped(true);
    // Each pass downloads the row added at the end of the one before.
    figures.ok = finished >= 100 + 1000 + 20 - 1;
    if (!figures.ok) {
        std::fprintf(stderr, "only %d downloads finished\n", finished);
    }
    return figures;
}

struct ConversionFigures {
    bool ok = false;
    int clips = 0;
    double seconds = 0;
    double residentGrowthMib = 0;
    double stallMs = 0;
};

ConversionFigures soakConversion(const QString& clipDir, const QString& outDir) {
    ConversionFigures figures;
    const QDir clips(clipDir);
    const QStringList files = clips.entryList(QDir::Files, QDir::Name);
    QuietMessages messages;
    platform::ApplicationHelp help;
    conversion::ConversionController controller(conversion::ConversionServices{messages, help});
    controller.setFolderSource([&] {
        return conversion::ConversionFolders{QCoreApplication::applicationDirPath() + "/", outDir,
                                             clips.absolutePath() + "/"};
    });
    conversion::ConverterPage page(controller);
    page.resize(1086, 700);
    page.show();
    controller.pageActivated();
    spin([] { return false; }, 200);

    // The save dialog, answered as soon as it shows.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            answer.stop();
            dialog->selectFile(QDir(outDir).filePath("joined.avi"));
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    answer.start(20);

    const double residentBefore = residentMib();
    QElapsedTimer wall;
    wall.start();
    StallMeter stalls;
    for (const QString& file : files) {
        controller.AddConversionFile(clips.filePath(file));
        QCoreApplication::processEvents();
    }
    page.ListView1Click();
    page.ComboBox1->setCurrentText("AVI");
    page.mxImageButton3->click();
    figures.ok = spin([&] { return page.Label2->text().startsWith("Done."); }, 600000);
    figures.stallMs = stalls.takeMs();
    figures.seconds = double(wall.elapsed()) / 1000.0;
    figures.residentGrowthMib = residentMib() - residentBefore;
    figures.clips = int(files.size());
    if (!figures.ok) {
        std::fprintf(stderr, "the join ended with \"%s\"\n", qPrintable(page.Label2->text()));
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: chbench-soak FOLDER CLIP_DIR\n");
        return 2;
    }
    pid_t server = 0;
    const int port = startServerProcess(server);
    if (port == 0) {
        std::fprintf(stderr, "the loopback server did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    media::quietLibraryLog();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder + "/downloads");
    QDir().mkpath(folder + "/out");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/clip";

    const DownloadFigures downloads = soakDownloads(folder + "/downloads/", url);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (!downloads.ok) {
        std::fprintf(stderr, "the download soak did not finish\n");
        return 1;
    }
    const ConversionFigures conversion =
        soakConversion(QString::fromLocal8Bit(argv[2]), folder + "/out");
    // What the machine does to an event loop with nothing to do, for comparison.
    double idleStallMs = 0;
    {
        StallMeter stalls;
        spin([] { return false; }, 10000);
        idleStallMs = stalls.takeMs();
    }

    std::printf("soak.memory_growth_mib: %.1f [from pass 100 to pass 1,000: %.0f -> %.0f MiB; "
                "10,000 rows: %.0f MiB; %d clips on the conversion list and the join: %+.1f MiB] "
                "(< 8)\n",
                downloads.residentAtPass1000Mib - downloads.residentAtPass100Mib,
                downloads.residentAtPass100Mib, downloads.residentAtPass1000Mib,
                downloads.residentAt10000RowsMib, conversion.clips, conversion.residentGrowthMib);
    std::printf("soak.pass_ms_100: %.1f [median of 1,000 passes, one download each; slowest "
                "%.1f] (< 20)\n",
                downloads.passMs100, downloads.slowestPassMs100);
    std::printf("soak.pass_ms_10000: %.1f [median of 20 passes, one download each; slowest %.1f] "
                "(< 50)\n",
                downloads.passMs10000, downloads.slowestPassMs10000);
    std::printf("soak.ui_stall_ms: %.1f [100 rows: %.1f; 10,000 rows: %.1f; %d clips on the "
                "conversion list and the join: %.1f, %s in %.0f s; an idle event loop for 10 s: "
                "%.1f] (< 50)\n",
                std::max({downloads.stallMs100, downloads.stallMs10000, conversion.stallMs}),
                downloads.stallMs100, downloads.stallMs10000, conversion.clips, conversion.stallMs,
                conversion.ok ? "Done." : "not done", conversion.seconds, idleStallMs);
    return conversion.ok ? 0 : 1;
}
