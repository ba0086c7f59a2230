// chbench-browser: the longest stall of the user-interface thread while a web
// view loads a 2 MB page with 200 images from loopback. Measured twice in one
// run: the Browser page with its browse logic attached, and a bare web view as
// the reference. A precise 2 ms timer ticks on the UI thread; a stall is the
// longest gap between two ticks, less the interval.
//
// Prints: browser.ui_stall_ms: <page> [bare view <ms>, load <ms>] (< 50)

#include "retrieval/core/browse_controller.h"
#include "retrieval/ui/browser_page.h"

#include "loopback_http_server.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

constexpr int kImages = 200;
constexpr std::size_t kPageBytes = 2 * 1024 * 1024;
constexpr int kTickMs = 2;

std::string pngBytes(int index) {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 160, 220));
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

void serveSite(chtest::LoopbackHttpServer& server, const std::string& tag) {
    std::string page = "<!DOCTYPE html><html><head><title>bench</title></head><body>";
    for (int i = 0; i < kImages; ++i) {
        page += "<p><a href='/watch?v=" + std::to_string(i) + "'>video " + std::to_string(i) +
                "</a> <img width=96 height=64 src='/" + tag + "/" + std::to_string(i) +
                ".png'></p>\n";
    }
    const std::string filler =
        "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
        "incididunt ut labore et dolore magna aliqua.</p>\n";
    while (page.size() + filler.size() < kPageBytes - 32) {
        page += filler;
    }
    page += "</body></html>";
    chtest::HttpResponse html;
    html.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}};
    html.body = page;
    server.route("/" + tag + "/page.html", html);
    for (int i = 0; i < kImages; ++i) {
        chtest::HttpResponse png;
        png.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
        png.body = pngBytes(i);
        server.route("/" + tag + "/" + std::to_string(i) + ".png", png);
    }
}

struct Measure {
    qint64 stallMs = 0;
    qint64 loadMs = 0;
};

// Runs start (which loads a page into view) and returns the longest UI stall until every image is
// in.
Measure measure(QWebEngineView& view, const std::function<void()>& start) {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last - kTickMs > 30 && std::getenv("CH_BENCH_TRACE")) {
            std::fprintf(stderr, "stall %lld ms at %lld ms\n", now - last - kTickMs, now);
        }
        worst = std::max(worst, now - last - kTickMs);
        last = now;
    });
    QEventLoop loop;
    bool finished = false;
    QTimer poll;
    poll.setInterval(50);
    // Done when the document has finished and every image has decoded.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!finished) {
            return;
        }
        view.page()->runJavaScript(
            "Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)",
            [&](const QVariant& done) {
                if (done.toBool()) {
                    loop.quit();
                }
            });
    });
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    clock.start();
    ticker.start();
    poll.start();
    start();
    loop.exec();
    Measure m;
    m.loadMs = clock.elapsed();
    m.stallMs = worst;
    return m;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    chtest::LoopbackHttpServer server;
    serveSite(server, "warm");
    serveSite(server, "bare");
    serveSite(server, "page");
    serveSite(server, "pagewarm");

    // The reference: a bare web view in a window of the same size.
    QWebEngineView bare;
    bare.resize(1280, 720);
    bare.show();
    // A first load starts the engine's processes; it is not measured.
    const QString warm = QString::fromStdString(server.url("/warm/page.html"));
    measure(bare, [&] { bare.load(QUrl(warm)); });
    const QString bareUrl = QString::fromStdString(server.url("/bare/page.html"));
    const Measure reference = measure(bare, [&] { bare.load(QUrl(bareUrl)); });
    bare.hide();

    platform::AddressSettings addresses;
    retrieval::BrowseController browse(addresses);
    retrieval::BrowserPage page;
    page.attachBrowse(browse);
    page.resize(1280, 860);
    page.show();
    // The page's own profile starts its processes at its first load, too.
    const QString pageWarm = QString::fromStdString(server.url("/pagewarm/page.html"));
    measure(*page.WebBrowser1, [&] { page.WebBrowser1->load(QUrl(pageWarm)); });
    const QString pageUrl = QString::fromStdString(server.url("/page/page.html"));
    const Measure ours = measure(*page.WebBrowser1, [&] {
        page.URLs->setEditText(pageUrl);
        browse.navigateToAddress();
    });

    std::printf(
        "browser.ui_stall_ms: %lld [bare view %lld ms; load %lld ms, bare %lld ms] (< 50)\n",
        static_cast<long long>(ours.stallMs), static_cast<long long>(reference.stallMs),
        static_cast<long long>(ours.loadMs), static_cast<long long>(reference.loadMs));
    return 0;
}
