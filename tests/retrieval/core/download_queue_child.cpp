// download_queue_child: the download queue with its real store, as the
// program runs it, for tests that kill it mid-transfer.
//
//   download_queue_child DATA_FOLDER FLV_FOLDER [--at-once=N] [URL ...]
//
// Loads the stored list, appends the addresses, runs the queue and prints
// "finished PATH" for each file; exits 0 once every row is done. Errors go to
// stderr and end it with 1.

#include "platform/shell_opener.h"
#include "retrieval/core/background_download_store.h"
#include "retrieval/core/download_queue.h"
#include "retrieval/core/sqlite_download_store.h"

#include "queue_view_stub.h"
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

namespace {

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

class ErrorsOut final : public QueueViewStub {
public:
    void showError(const QString& text) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
        QCoreApplication::exit(1);
    }
    void showRowFailure(int, const QString& text) override { showError(text); }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: download_queue_child DATA_FOLDER FLV_FOLDER [URL ...]\n");
        return 2;
    }
    retrieval::BackgroundDownloadStore store(
        [folder = args[1]] { return retrieval::openDownloadStore(folder); });
    NoOpener opener;
    ErrorsOut view;
    retrieval::DownloadQueue queue(opener);
    queue.setView(&view);
    queue.setFlvDir(args[2] + QLatin1Char('/'));
    queue.setPauseMs(100);
    queue.setStore(&store);
    for (const QString& arg : args.mid(3)) {
        if (arg.startsWith(QLatin1String("--at-once="))) {
            queue.setDownloadsAtOnce(arg.mid(10).toInt());
        } else {
            queue.appendRow(arg);
        }
    }
    QObject::connect(&queue, &retrieval::DownloadQueue::fileFinished, [&](const QString& path) {
        std::printf("finished %s\n", qPrintable(path));
        std::fflush(stdout);
        const bool allDone =
            std::all_of(queue.rows().begin(), queue.rows().end(), [](const auto& row) {
                return row.state == retrieval::DownloadState::Done;
            });
        if (allDone) {
            QCoreApplication::quit();
        }
    });
    queue.runQueue();
    return app.exec();
}
