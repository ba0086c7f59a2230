#pragma once

// A video "site" on the loopback server for the real yt-dlp, with the tests'
// own extractor plugin for it installed under $XDG_CONFIG_HOME/yt-dlp/plugins.
//
// Pages: /loopsite/watch/<id> (a plain page that no scanner of the program
// reads), /loopsite/list/<id> (a playlist). The extractor asks
// /loopsite/api/<id> for the video's formats; each media address it gets
// carries a token the server honours for one request only.
//
// Videos:
// - "clip": video alone at 180p, 360p and 720p in H.264/MP4, 720p in VP9/WebM,
//   sound alone in AAC/M4A and Opus/WebM, and 360p with sound in one MP4;
// - "signin", "removed", "private", "geo": the site's refusals;
// - "busy": the site answers 429 Too Many Requests.
// Playlist "three": three entries, each a copy of "clip" under its own id.

#include "loopback_http_server.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <set>

namespace chtest {

class YtDlpSite {
public:
    // Installs the plugin under configHome (XDG_CONFIG_HOME) and routes the
    // site on the server. The media are made once per test program.
    YtDlpSite(LoopbackHttpServer& server, const QString& configHome);

    std::string watchUrl(const std::string& id) const;
    std::string listUrl(const std::string& id) const;
    // Media bodies go out this many bytes at a time with this pause between
    // pieces (0: at once), so a test can stop a download half way.
    void setPace(int chunkBytes, int delayMs) {
        chunkBytes_ = chunkBytes;
        chunkDelayMs_ = delayMs;
    }
    // Media requests refused because their token had been used.
    int expiredRequests() const { return expired_.load(); }
    // The folder holding the made media files.
    static QString mediaDir();
    // Duration of every video, in seconds.
    static constexpr int kDurationSeconds = 3;

private:
    HttpResponse api(const std::string& id);
    HttpResponse media(const HttpRequest& request);

    LoopbackHttpServer& server_;
    std::mutex mutex_;
    std::set<std::string> liveTokens_;
    int nextToken_ = 1;
    std::atomic<int> chunkBytes_{0};
    std::atomic<int> chunkDelayMs_{0};
    std::atomic<int> expired_{0};
};

} // namespace chtest
