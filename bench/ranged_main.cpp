// chbench-ranged: one large file from a loopback server that waits 50 ms
// before each answer and sends each connection about 4 MB/s, as a distant
// server does, fetched into a ".part" in FOLDER:
//
//   chbench-ranged single BYTES FOLDER
//   chbench-ranged ranged BYTES CONNECTIONS FOLDER
//
// single is today's transfer: one request through the HTTP client. ranged
// goes as the queue's transfer does with more than one connection per file:
// the first answer through the HTTP client, then, once its length and
// validator are in, the rest over CONNECTIONS ranges (RangedFetch), from what
// the first answer brought. Prints "<mode> seconds=<s> bytes=<size>
// connections=<n>"; the file is checked byte for byte and removed.

#include "retrieval/core/http_client.h"
#include "retrieval/core/part_file.h"
#include "retrieval/core/ranged_fetch.h"

#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kRequestDelayMs = 50;
// 40,000 bytes every 10 ms: 4 MB/s a connection.
constexpr int kChunkBytes = 40000;
constexpr int kChunkDelayMs = 10;

bool fileIsThePattern(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes) {
        return false;
    }
    qint64 at = 0;
    while (!file.atEnd()) {
        const QByteArray block = file.read(16 * 1024 * 1024);
        if (!chtest::matchesPattern(block.toStdString(), at)) {
            return false;
        }
        at += block.size();
    }
    return at == bytes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "single" && argc == 4) || (mode == "ranged" && argc == 5))) {
        std::fprintf(stderr, "usage: chbench-ranged single BYTES FOLDER\n"
                             "       chbench-ranged ranged BYTES CONNECTIONS FOLDER\n");
        return 2;
    }
    const qint64 bytes = std::stoll(argv[2]);
    const int connections = mode == "ranged" ? std::stoi(argv[3]) : 1;
    const QString part = QString::fromLocal8Bit(argv[argc - 1]) + QStringLiteral("/ranged.part");
    retrieval::removePart(part);

    chtest::LoopbackHttpServer server;
    chtest::HttpResponse file;
    file.generatedBytes = bytes;
    file.honourRange = true;
    file.headers = {{"ETag", "\"bench\""}, {"Accept-Ranges", "bytes"}};
    file.requestDelayMs = kRequestDelayMs;
    file.chunkBytes = kChunkBytes;
    file.chunkDelayMs = kChunkDelayMs;
    server.route("/file", file);
    const QString url = QString::fromStdString(server.url("/file"));

    retrieval::HttpClient client;
    retrieval::RangedFetch ranged;
    bool handingOver = false;
    bool ok = false;
    QString error;
    QObject::connect(&client, &retrieval::HttpClient::workBegin, [&](qint64 expected) {
        retrieval::PartInfo info;
        if (mode == "ranged" && retrieval::readPartInfo(part, info) &&
            retrieval::rangedFetchFits(expected, info.validator, connections)) {
            handingOver = true;
            client.disconnect();
        }
    });
    QObject::connect(
        &client, &retrieval::HttpClient::finished, [&](const retrieval::HttpResult& result) {
            retrieval::PartInfo info;
            if (handingOver && result.outcome == retrieval::HttpResult::Outcome::Disconnected &&
                retrieval::readPartInfo(part, info)) {
                ranged.start({url, part, info.totalBytes, info.validator, connections});
                return;
            }
            ok = result.complete();
            error = result.error;
            app.quit();
        });
    QObject::connect(&ranged, &retrieval::RangedFetch::finished,
                     [&](const retrieval::HttpResult& result) {
                         ok = result.complete();
                         error = result.error;
                         app.quit();
                     });

    QElapsedTimer clock;
    clock.start();
    client.get(url, std::make_shared<retrieval::PartFileSink>(part, url));
    app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!ok || !fileIsThePattern(part, bytes)) {
        std::fprintf(stderr, "%s: the file did not arrive whole: %s\n", mode.c_str(),
                     qPrintable(error));
        retrieval::removePart(part);
        return 1;
    }
    retrieval::removePart(part);
    std::printf("%s seconds=%.3f bytes=%lld connections=%d\n", mode.c_str(), seconds,
                static_cast<long long>(bytes), connections);
    return 0;
}
