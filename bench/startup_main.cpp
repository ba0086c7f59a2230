// chbench-startup: the measuring side of bench/startup.sh.
//
//   chbench-startup fill FOLDER ROWS FILES
//       stores ROWS finished downloads in FOLDER's download list, their files
//       (small, real) in FILES; every 50th row failed instead
//   chbench-startup run PSS_AT_MS COMMAND [ARGS...]
//       starts COMMAND on the X display, waits until a top-level window of
//       its own is mapped, then at PSS_AT_MS after the start adds up the PSS
//       of it and every process below it (the web engine's), closes its
//       window and waits for it to end. Prints
//       "run mapped_ms=<n> pss_kib=<n> processes=<n>".
//
// Mapping is seen as the X server's MapNotify on the root window for a
// window whose _NET_WM_PID is the started process, or for a window manager's
// frame that holds such a window: the moment it shows on the screen.

#include "retrieval/core/sqlite_download_store.h"

#include <QDir>
#include <QFile>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int fill(const QString& folder, int rows, const QString& files) {
    QDir(folder).removeRecursively();
    QDir().mkpath(files);
    const auto store = retrieval::openDownloadStore(folder);
    for (int i = 1; i <= rows; ++i) {
        retrieval::StoredDownload row;
        row.id = quint64(i);
        row.url =
            QStringLiteral("https://video.example.test/watch/stream?id=%1&itag=22&sig=").arg(i) +
            QString(40, QLatin1Char('a' + char(i % 26)));
        row.addedMs = 1'760'000'000'000 + i;
        if (i % 50 == 0) {
            row.state = retrieval::DownloadState::Failed;
            row.hint = QStringLiteral("HTTP/1.1 404 Not Found");
        } else {
            row.state = retrieval::DownloadState::Done;
            row.progressPercent = 100;
            row.filePath = QDir(files).filePath(QStringLiteral("video%1.mp4").arg(i));
            QFile file(row.filePath);
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1024, 'v')) != 1024) {
                std::fprintf(stderr, "fill: cannot write %s\n", qPrintable(row.filePath));
                return 1;
            }
            row.sizeBytes = 1024;
        }
        store->add(row);
    }
    const QString notice = store->takeNotice();
    if (!notice.isEmpty()) {
        std::fprintf(stderr, "fill: %s\n", qPrintable(notice));
        return 1;
    }
    return 0;
}

// Process ids and their parents, from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> result;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        std::ifstream stat("/proc/" + entry.toStdString() + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || close + 4 >= text.size()) {
            continue;
        }
        result[pid] = pid_t(std::atoi(text.c_str() + close + 4));
    }
    return result;
}

std::vector<pid_t> tree(pid_t root) {
    const std::map<pid_t, pid_t> parent = parents();
    std::vector<pid_t> result{root};
    for (std::size_t i = 0; i < result.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == result[i]) {
                result.push_back(pid);
            }
        }
    }
    return result;
}

long pssKib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::atol(line.c_str() + 4);
        }
    }
    return 0;
}

xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

pid_t windowPid(xcb_connection_t* x, xcb_window_t window, xcb_atom_t pidAtom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
        pid = pid_t(*static_cast<std::uint32_t*>(xcb_get_property_value(reply)));
    }
    std::free(reply);
    return pid;
}

// The window of process pid at or below window (a window manager's frame
// holds the program's window a level or two down), or none.
xcb_window_t ownWindow(xcb_connection_t* x, xcb_window_t window, xcb_atom_t pidAtom, pid_t pid,
                       int depth = 0) {
    if (windowPid(x, window, pidAtom) == pid) {
        return window;
    }
    if (depth == 3) {
        return XCB_WINDOW_NONE;
    }
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr);
    xcb_window_t found = XCB_WINDOW_NONE;
    if (tree != nullptr) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            found = ownWindow(x, children[i], pidAtom, pid, depth + 1);
        }
    }
    std::free(tree);
    return found;
}

bool ended(pid_t pid, std::chrono::milliseconds within) {
    const Clock::time_point until = Clock::now() + within;
    while (Clock::now() < until) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int run(long pssAtMs, char** command) {
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x) != 0) {
        std::fprintf(stderr, "run: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t pidAtom = atom(x, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(x, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(x, "WM_DELETE_WINDOW");
    xcb_flush(x);

    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ) != 0) {
        std::fprintf(stderr, "run: cannot start %s\n", command[0]);
        return 1;
    }
    xcb_window_t mapped = XCB_WINDOW_NONE;
    long mappedMs = -1;
    pollfd events{xcb_get_file_descriptor(x), POLLIN, 0};
    while (mapped == XCB_WINDOW_NONE && Clock::now() - start < std::chrono::seconds(60)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const long ms =
                    long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                             .count());
                if (mapped == XCB_WINDOW_NONE && map->override_redirect == 0) {
                    mapped = ownWindow(x, map->window, pidAtom, pid);
                    mappedMs = ms;
                }
            }
            std::free(event);
        }
        if (mapped == XCB_WINDOW_NONE) {
            poll(&events, 1, 5);
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "run: %s ended before its window was mapped\n", command[0]);
                return 1;
            }
        }
    }
    if (mapped == XCB_WINDOW_NONE) {
        std::fprintf(stderr, "run: no window of %s was mapped\n", command[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(pssAtMs));
    const std::vector<pid_t> processes = tree(pid);
    long pss = 0;
    for (pid_t p : processes) {
        pss += pssKib(p);
    }
    // Closed as a user closes it; the web engine's processes go with it.
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = mapped;
    close.type = protocols;
    close.data.data32[0] = deleteWindow;
    close.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x, 0, mapped, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    xcb_flush(x);
    if (!ended(pid, std::chrono::seconds(20))) {
        std::fprintf(stderr, "run: %s did not end on close; killed\n", command[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (pid_t p : processes) {
        if (p != pid && kill(p, 0) == 0) {
            kill(p, SIGKILL);
        }
    }
    xcb_disconnect(x);
    std::printf("run mapped_ms=%ld pss_kib=%ld processes=%zu\n", mappedMs, pss, processes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fill" && argc == 5) {
        return fill(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                    QString::fromLocal8Bit(argv[4]));
    }
    if (mode == "run" && argc >= 4) {
        return run(std::atol(argv[2]), argv + 3);
    }
    std::fprintf(stderr,
                 "usage: chbench-startup fill FOLDER ROWS FILES | run PSS_AT_MS COMMAND...\n");
    return 2;
}
