// The loopback site as the real yt-dlp sees it through the tests' plugin: the
// ground the resolver and queue tests stand on.

#include "loopback_http_server.h"
#include "temp_home.h"
#include "ytdlp_site.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Outcome of one run. exitCode stays -1 and both outputs stay empty when the run timed out and was
// killed.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the yt-dlp found on PATH with --ignore-config, so a user's configuration cannot change its
// output. It waits up to 120 seconds, then kills the process and reaps it.
ProgramRun ytDlp(const QStringList& args) {
    QProcess p;
    p.start("yt-dlp", QStringList{"--ignore-config"} + args);
    ProgramRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

TEST(YtDlpSite, PluginExtractsFormatsAndTheSiteRefusesAsConfigured) {
    chtest::TempHome home;
    chtest::LoopbackHttpServer server;
    chtest::YtDlpSite site(server, home.configHome());

    // -J prints the extraction as one JSON object, --no-playlist keeps it to the clip, and "--"
    // ends the options so the address cannot be read as one.
    const ProgramRun clip =
        ytDlp({"-J", "--no-playlist", "--", QString::fromStdString(site.watchUrl("clip"))});
    ASSERT_EQ(clip.exitCode, 0) << clip.err.toStdString();
    const QJsonObject info = QJsonDocument::fromJson(clip.out).object();
    EXPECT_EQ(info["extractor_key"].toString(), "LoopSite");
    EXPECT_EQ(info["formats"].toArray().size(), 7);

    // A media address answers once; the second use is refused.
    const QString first = info["formats"].toArray()[0].toObject()["url"].toString();
    // Fetches the first format's address with Python's urllib. The exit status is 0 on success and
    // non-zero when the request raises, as it does on an HTTP error.
    const auto fetch = [&first] {
        return QProcess::execute("python3", {"-c",
                                             "import sys, urllib.request; "
                                             "urllib.request.urlopen(sys.argv[1]).read()",
                                             first});
    };
    EXPECT_EQ(fetch(), 0);
    EXPECT_NE(fetch(), 0);
    // The site counts exactly one refused second use.
    EXPECT_EQ(site.expiredRequests(), 1);

    const std::pair<const char*, const char*> refusals[] = {
        {"signin", "Sign in to confirm your age"},
        {"removed", "removed by the uploader"},
        {"private", "This video is private"},
        {"geo", "not available from your location"},
        {"busy", "HTTP Error 429"},
    };
    for (const auto& [id, words] : refusals) {
        const ProgramRun refused = ytDlp({"-J", "--", QString::fromStdString(site.watchUrl(id))});
        EXPECT_NE(refused.exitCode, 0) << id;
        EXPECT_TRUE(refused.err.contains(words)) << id << ": " << refused.err.toStdString();
    }

    const ProgramRun list =
        ytDlp({"-J", "--flat-playlist", "--", QString::fromStdString(site.listUrl("three"))});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(list.out).object()["entries"].toArray().size(), 3);
}

} // namespace
