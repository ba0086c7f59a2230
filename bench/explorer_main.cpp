// chbench-explorer FOLDER ITEMS: shows FOLDER (which holds ITEMS entries) on
// the Explorer page in the thumbnail view and prints
//   visible_ms <time until every visible item shows its finished thumbnail>
//   stall_ms <longest gap of the user-interface thread's event loop>
//   busy_ms <the thread's own CPU time in its longest busy stretch>
//   visible <how many items were visible>
// The loop's gaps are measured by a 1 ms timer from before the folder is set
// until the thumbnails are shown.

#include "explorer/ui/explorer_page.h"
#include "explorer/ui/shell_list_view.h"
#include "platform/shell_opener.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class NoOpener final : public platform::ShellOpener {
public:
    void open(const QString&) override {}
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: chbench-explorer FOLDER ITEMS\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int items = QString::fromLatin1(argv[2]).toInt();

    NoOpener opener;
    explorer::ExplorerController controller(opener);
    explorer::ExplorerPage page(controller);
    page.resize(1086, 700);
    page.show();

    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    qint64 longestGapNs = 0;
    // The same gaps counted in the window thread's own CPU time: what the
    // program itself kept the thread busy with, without the time another
    // process held the core.
    qint64 lastCpuNs = 0;
    qint64 longestBusyNs = 0;
    QTimer loopProbe;
    loopProbe.setTimerType(Qt::PreciseTimer);
    loopProbe.setInterval(1);
    QObject::connect(&loopProbe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGapNs = std::max(longestGapNs, now - lastTickNs);
        lastTickNs = now;
        const qint64 cpu = threadCpuNs();
        longestBusyNs = std::max(longestBusyNs, cpu - lastCpuNs);
        lastCpuNs = cpu;
    });

    explorer::ShellListView* list = page.ShellList;
    int visible = 0;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, [&] {
        QFileSystemModel* model = list->model();
        QListView* view = list->iconView();
        const QModelIndex root = view->rootIndex();
        if (model->rowCount(root) < items) {
            return;
        }
        const QRect shown = view->viewport()->rect();
        int seen = 0;
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex item = model->index(row, 0, root);
            if (!view->visualRect(item).intersects(shown)) {
                continue;
            }
            if (!list->hasThumbnail(item)) {
                return;
            }
            ++seen;
        }
        if (seen == 0) {
            return;
        }
        visible = seen;
        const double elapsedMs = clock.nsecsElapsed() / 1e6;
        std::printf("visible_ms %.1f\nstall_ms %.1f\nbusy_ms %.1f\nvisible %d\n", elapsedMs,
                    longestGapNs / 1e6, longestBusyNs / 1e6, visible);
        app.quit();
    });
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "chbench-explorer: thumbnails not shown within 120 s\n");
        app.exit(1);
    });

    // The window is shown and painted once before the clock starts, as it is
    // when a user presses the button.
    QTimer::singleShot(500, [&] {
        clock.start();
        lastTickNs = 0;
        lastCpuNs = threadCpuNs();
        loopProbe.start();
        check.start();
        page.TumbnailsButtonClick();
        page.setShellListPath(folder);
    });
    return app.exec();
}
