// The other program in the handover tests: "send SOCKET ITEM..." hands the
// items over as a second start does (exit 0 once acknowledged, 1 when nothing
// answers); "listen SOCKET" listens as a running program does until killed.

#include "shell/core/handover.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("send")) {
        return shell::handOverToRunningProgram(args[2], args.mid(3)) ? 0 : 1;
    }
    if (args.size() == 3 && args[1] == QLatin1String("listen")) {
        shell::HandoverServer server(args[2]);
        if (!server.listen()) {
            return 2;
        }
        std::puts("listening");
        std::fflush(stdout);
        return app.exec();
    }
    return 3;
}
