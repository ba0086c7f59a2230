/*
 * Serves a fake video site on the loopback server for yt-dlp. The constructor installs the
 * extractor plugin and routes four path prefixes. The api route lists every row of the formats
 * table for a clip id, and the media route sends back the matching file made by ffmpeg. Each
 * listed format gets a fresh numbered token in liveTokens_. media erases that token on first use,
 * so a repeated or unknown address is refused and counted in expired_.
 */
#include "ytdlp_site.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace chtest {

namespace {

// One row of the site's formats. The id, file name, ext and codecs go into the api answer
// unchanged. A height of zero marks a sound-only row.
struct MediaFormat {
    const char* id;
    const char* file;
    const char* ext;
    const char* vcodec;
    const char* acodec;
    int width;
    int height;
    QStringList ffmpegArgs; // what makes the file, before its name
};

// The table is built once, as a function-local static. The lambda and lists only feed that first
// initialisation. Every row uses kDurationSeconds, so with 3 both the testsrc and the sine inputs
// get duration=3.
const std::vector<MediaFormat>& formats() {
    const QString seconds = QString::number(YtDlpSite::kDurationSeconds);
    const auto picture = [&](int w, int h) {
        return QStringList{
            "-f", "lavfi", "-i",
            QStringLiteral("testsrc=size=%1x%2:rate=10:duration=%3").arg(w).arg(h).arg(seconds)};
    };
    const QStringList sound{"-f", "lavfi", "-i",
                            QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    static const std::vector<MediaFormat> table{
        {"v180", "v180.mp4", "mp4", "avc1.64000d", "none", 320, 180, picture(320, 180) + h264},
        {"v360", "v360.mp4", "mp4", "avc1.64001e", "none", 640, 360, picture(640, 360) + h264},
        {"v720", "v720.mp4", "mp4", "avc1.64001f", "none", 1280, 720, picture(1280, 720) + h264},
        {"v720w", "v720.webm", "webm", "vp9", "none", 1280, 720,
         picture(1280, 720) + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime",
                                          "-cpu-used", "8", "-b:v", "200k"}},
        {"a-m4a", "a.m4a", "m4a", "none", "mp4a.40.2", 0, 0, sound + QStringList{"-c:a", "aac"}},
        {"a-webm", "a.webm", "webm", "none", "opus", 0, 0, sound + QStringList{"-c:a", "libopus"}},
        {"c360", "c360.mp4", "mp4", "avc1.64001e", "mp4a.40.2", 640, 360,
         picture(640, 360) + sound + h264 + QStringList{"-c:a", "aac", "-shortest"}},
    };
    return table;
}

// Made once for the whole test program, removed when it ends.
QTemporaryDir& mediaFolder() {
    // The lambda runs on the first call only. If ffmpeg fails for any file, the exception escapes
    // the static's initialisation, so the next call starts over.
    static QTemporaryDir dir = [] {
        QTemporaryDir made;
        for (const MediaFormat& f : formats()) {
            // -y overwrites without asking and -nostdin keeps ffmpeg from reading input. The
            // output path is appended last, after the row's own arguments.
            QStringList args{"-nostdin", "-loglevel", "error", "-y"};
            args += f.ffmpegArgs;
            args.append(made.filePath(f.file));
            if (QProcess::execute("ffmpeg", args) != 0) {
                throw std::runtime_error(std::string("ffmpeg could not make ") + f.file);
            }
        }
        return made;
    }();
    return dir;
}

// Takes the text after prefix up to the first '?', or to the end when there is none, because npos
// minus the prefix size is still past the end and substr clamps it. For example,
// '/loopsite/media/v180.mp4?token=4' gives 'v180.mp4'.
std::string idOf(const std::string& path, const std::string& prefix) {
    return path.substr(prefix.size(), path.find('?') - prefix.size());
}

HttpResponse json(int code, const QJsonObject& body) {
    HttpResponse r;
    r.code = code;
    // Every code other than 200 gets the reason Refused.
    r.reason = code == 200 ? "OK" : "Refused";
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    return r;
}

} // namespace

QString YtDlpSite::mediaDir() {
    return mediaFolder().path();
}

YtDlpSite::YtDlpSite(LoopbackHttpServer& server, const QString& configHome) : server_(server) {
    // Calling mediaFolder here makes the files before any request needs them, so an ffmpeg failure
    // throws from the constructor.
    mediaFolder();
    const QString to = configHome + "/yt-dlp/plugins/loopsite/yt_dlp_plugins/extractor/loopsite.py";
    QDir().mkpath(QFileInfo(to).path());
    // QFile::copy does not overwrite, so any plugin file already at the target is removed first.
    QFile::remove(to);
    if (!QFile::copy(QStringLiteral(CH_YTDLP_SITE_PLUGIN), to)) {
        throw std::runtime_error("cannot install the loopback site's extractor");
    }
    server_.routePrefix("/loopsite/watch/", [](const HttpRequest&) {
        HttpResponse r;
        r.headers.push_back({"Content-Type", "text/html"});
        r.body = "<html><head><title>A loopback video</title></head><body>"
                 "<div id=player></div></body></html>";
        return r;
    });
    server_.routePrefix("/loopsite/list/", [](const HttpRequest&) {
        HttpResponse r;
        r.headers.push_back({"Content-Type", "text/html"});
        r.body = "<html><body>a playlist</body></html>";
        return r;
    });
    // These two handlers capture this, so the site must stay alive for as long as the server can
    // call these routes.
    server_.routePrefix("/loopsite/api/", [this](const HttpRequest& request) {
        return api(idOf(request.target, "/loopsite/api/"));
    });
    server_.routePrefix("/loopsite/media/",
                        [this](const HttpRequest& request) { return media(request); });
}

std::string YtDlpSite::watchUrl(const std::string& id) const {
    return server_.url("/loopsite/watch/" + id);
}

std::string YtDlpSite::listUrl(const std::string& id) const {
    return server_.url("/loopsite/list/" + id);
}

HttpResponse YtDlpSite::api(const std::string& id) {
    if (id == "list/three") {
        QJsonArray entries;
        for (const char* entry : {"one", "two", "three"}) {
            entries.append(QJsonObject{{"id", QString("clip-") + entry},
                                       {"title", QString("Clip ") + entry},
                                       {"duration", kDurationSeconds}});
        }
        return json(200, {{"title", "Three clips"}, {"entries", entries}});
    }
    if (id == "busy") {
        HttpResponse r;
        r.code = 429;
        r.reason = "Too Many Requests";
        r.body = "slow down";
        return r;
    }
    // signin answers 403 with the error "login", removed answers 410, and private and geo answer
    // 403 with their own id as the error.
    for (const char* refusal : {"signin", "removed", "private", "geo"}) {
        if (id == refusal) {
            const QString error = id == "signin" ? "login" : QString::fromStdString(id);
            return json(id == "removed" ? 410 : 403, {{"error", error}});
        }
    }
    // Only "clip" and ids beginning "clip-" (such as the playlist's clip-one) get formats; any
    // other id gets 404.
    if (id != "clip" && id.rfind("clip-", 0) != 0) {
        return json(404, {{"error", "No such video"}});
    }
    QJsonArray list;
    // Each listing hands out a new token for each of the seven rows. Tokens from earlier listings
    // stay live until they are used.
    std::lock_guard lock(mutex_);
    for (const MediaFormat& f : formats()) {
        const std::string token = std::to_string(nextToken_++);
        // The key is the file name, then '?token=', then the number, for example
        // 'v360.mp4?token=12'. media rebuilds this same string from the request target.
        liveTokens_.insert(std::string(f.file) + "?token=" + token);
        QJsonObject o{{"id", f.id},
                      {"file", f.file},
                      {"ext", f.ext},
                      {"vcodec", f.vcodec},
                      {"acodec", f.acodec},
                      {"size", QFileInfo(mediaFolder().filePath(f.file)).size()},
                      {"token", QString::fromStdString(token)}};
        // Sound-only rows have height 0, so they carry no width, height or fps.
        if (f.height > 0) {
            o.insert("width", f.width);
            o.insert("height", f.height);
            o.insert("fps", 10);
        }
        list.append(o);
    }
    const QString title =
        id == "clip" ? QStringLiteral("A loopback clip: one/two") : QString::fromStdString(id);
    return json(200, {{"title", title}, {"duration", kDurationSeconds}, {"formats", list}});
}

HttpResponse YtDlpSite::media(const HttpRequest& request) {
    // The key is the file name plus everything from the '?' on. Without a '?', the key is the bare
    // name, which api never stores, so that request is refused.
    const std::string key = idOf(request.target, "/loopsite/media/") +
                            request.target.substr(request.target.find('?') == std::string::npos
                                                      ? request.target.size()
                                                      : request.target.find('?'));
    HttpResponse r;
    {
        std::lock_guard lock(mutex_);
        // erase checks the token and spends it in one step under the lock, so two requests with
        // the same token cannot both pass.
        if (liveTokens_.erase(key) == 0) {
            ++expired_;
            r.code = 403;
            r.reason = "Forbidden";
            r.body = "this address has expired";
            return r;
        }
    }
    QFile file(
        mediaFolder().filePath(QString::fromStdString(idOf(request.target, "/loopsite/media/"))));
    if (!file.open(QIODevice::ReadOnly)) {
        r.code = 404;
        r.reason = "Not Found";
        return r;
    }
    r.body = file.readAll().toStdString();
    r.honourRange = true;
    // The pace is read when each response is built, so setPace affects only responses built after
    // the call.
    r.chunkBytes = chunkBytes_.load();
    r.chunkDelayMs = chunkDelayMs_.load();
    return r;
}

} // namespace chtest
