// chbench-bare-window: the floor of a start for bench/startup.sh: a bare Qt
// Widgets window holding a line edit over a web view with a small page, made
// and shown as the program makes and shows its window (shared OpenGL
// contexts, maximized), with the same UI-thread stall probe.

#include "platform/stall_probe.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    platform::startStallProbeFromEnvironment(&app);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* address = new QLineEdit(central);
    address->setText(QStringLiteral("about:blank"));
    auto* view = new QWebEngineView(central);
    layout->addWidget(address);
    layout->addWidget(view, 1);
    window.setCentralWidget(central);
    view->setHtml(QStringLiteral("<!doctype html><html><head><title>Start</title></head>"
                                 "<body><h1>Start</h1><p>A small page.</p></body></html>"));
    window.showMaximized();
    return app.exec();
}
