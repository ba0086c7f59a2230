/*
 * Reads what yt-dlp prints and chooses formats, with no side effects. parseYtDlpInfo turns the
 * `-J` JSON into a YtDlpInfo, building each format with formatOf. chooseFormat ranks those formats
 * for a preference and returns concrete ids followed by formatSelector's selector as a fallback.
 * formatOptions lists the formats for the chooser and marks the one chooseFormat picked. The
 * progress and file-path lines are parsed against the marks that ytDlpProgressTemplate and
 * ytDlpFilePrintTemplate put in front of them, and the version date and error sentence are read
 * from plain text.
 */
#include "retrieval/core/ytdlp_output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

namespace retrieval {

namespace {

// yt-dlp writes "none" for a stream the format does not carry.
QString codecOf(const QJsonValue& value) {
    // A missing key also gives empty, so hasVideo() and hasSound() are false for both "none" and
    // an absent codec.
    const QString codec = value.toString();
    return codec == QLatin1String("none") ? QString() : codec;
}

bool isSoundExtension(const QString& ext) {
    static const QStringList sound{"m4a", "mp3", "opus", "ogg", "oga", "aac", "wav", "flac"};
    return sound.contains(ext);
}

YtDlpFormat formatOf(const QJsonObject& o) {
    YtDlpFormat f;
    f.id = o.value("format_id").toString();
    f.ext = o.value("ext").toString();
    // These flags tell a missing or null codec apart from an explicit "none", which codecOf folds
    // into the same empty string.
    const bool videoKnown = o.contains("vcodec") && !o.value("vcodec").isNull();
    const bool soundKnown = o.contains("acodec") && !o.value("acodec").isNull();
    f.vcodec = codecOf(o.value("vcodec"));
    f.acodec = codecOf(o.value("acodec"));
    // A format that names no codecs (a plain file a page links) carries both,
    // unless its extension says it is sound alone.
    if (!videoKnown && !soundKnown) {
        f.vcodec = isSoundExtension(f.ext) ? QString() : QStringLiteral("unknown");
        f.acodec = QStringLiteral("unknown");
    }
    f.width = o.value("width").toInt();
    f.height = o.value("height").toInt();
    f.fps = o.value("fps").toDouble();
    // The size is read as a double and truncated. When it is missing or zero, the approximate size
    // is used instead, and 0 when both are missing.
    f.sizeBytes = qint64(o.value("filesize").toDouble());
    if (f.sizeBytes <= 0) {
        f.sizeBytes = qint64(o.value("filesize_approx").toDouble());
    }
    f.bitrateKbps = o.value("tbr").toDouble();
    return f;
}

// Larger is better.
using Rank = std::tuple<bool, int, double, double, qint64>;

// 0 means no height limit in chooseFormat. formatSelector never reaches this with Best or
// SoundOnly.
int heightLimit(FormatPreference preference) {
    switch (preference) {
    case FormatPreference::Max1080:
        return 1080;
    case FormatPreference::Max720:
        return 720;
    case FormatPreference::Max480:
        return 480;
    default:
        return 0;
    }
}

// Text that is not a number, or a negative number, gives -1; fractions are truncated, so "1234.7"
// gives 1234.
qint64 numberOrNone(QStringView text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value >= 0 ? qint64(value) : -1;
}

} // namespace

// Prefix tests, so codec strings with profile suffixes such as "avc1.640028" count.
bool YtDlpFormat::compatibleVideo() const {
    return vcodec.startsWith(QLatin1String("avc1")) || vcodec.startsWith(QLatin1String("h264"));
}

bool YtDlpFormat::compatibleSound() const {
    return acodec.startsWith(QLatin1String("mp4a")) || acodec == QLatin1String("aac");
}

// An empty key counts as not a site extractor, as do the two generic readers named here.
bool YtDlpInfo::fromSiteExtractor() const {
    return !extractorKey.isEmpty() && extractorKey != QLatin1String("Generic") &&
           extractorKey != QLatin1String("HTML5MediaEmbed");
}

// fromRawData wraps json's bytes without copying, so they must stay valid while parsing runs.
std::optional<YtDlpInfo> parseYtDlpInfo(QByteArrayView json, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()), &parseError);
    // Invalid JSON reports the parser's message; valid JSON that is not an object, such as an
    // array, reports that no video is held.
    if (!document.isObject()) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError
                         ? QStringLiteral("yt-dlp's answer cannot be read: %1")
                               .arg(parseError.errorString())
                         : QStringLiteral("yt-dlp's answer holds no video");
        }
        return std::nullopt;
    }
    const QJsonObject o = document.object();
    YtDlpInfo info;
    info.extractorKey = o.value("extractor_key").toString();
    info.id = o.value("id").toString();
    info.title = o.value("title").toString();
    info.pageUrl = o.value("webpage_url").toString();
    // Seconds to milliseconds: 12.5 gives 12500; a missing duration gives 0.
    info.durationMs = qint64(o.value("duration").toDouble() * 1000);
    info.playlist = o.value("_type").toString() == QLatin1String("playlist");
    for (const QJsonValue& f : o.value("formats").toArray()) {
        info.formats.push_back(formatOf(f.toObject()));
    }
    // A page of one file gives it at the top instead of in a list.
    if (info.formats.empty() && o.contains("url") && !info.playlist) {
        info.formats.push_back(formatOf(o));
    }
    for (const QJsonValue& e : o.value("entries").toArray()) {
        const QJsonObject entry = e.toObject();
        YtDlpEntry out;
        out.url = entry.value("webpage_url").toString();
        // An entry without either URL is dropped.
        if (out.url.isEmpty()) {
            out.url = entry.value("url").toString();
        }
        out.title = entry.value("title").toString();
        out.durationMs = qint64(entry.value("duration").toDouble() * 1000);
        if (!out.url.isEmpty()) {
            info.entries.push_back(out);
        }
    }
    // A playlist is accepted even with no formats and no entries; anything else needs at least one
    // format.
    if (!info.playlist && info.formats.empty()) {
        if (error) {
            *error = QStringLiteral("yt-dlp's answer holds no video");
        }
        return std::nullopt;
    }
    return info;
}

const QStringList& formatPreferenceNames() {
    static const QStringList names{"Best", "1080p", "720p", "480p", "Sound only"};
    return names;
}

// Indexes the names by the enum's value, so formatPreferenceNames() must list names in the enum's
// order.
QString formatPreferenceName(FormatPreference preference) {
    return formatPreferenceNames()[int(preference)];
}

// A case-sensitive match: "720p" gives Max720, but "720P" gives Best.
FormatPreference formatPreferenceFromName(const QString& name) {
    const int index = formatPreferenceNames().indexOf(name);
    return index < 0 ? FormatPreference::Best : FormatPreference(index);
}

QString formatSelector(FormatPreference preference) {
    if (preference == FormatPreference::Best) {
        return QStringLiteral("bv*+ba/b");
    }
    if (preference == FormatPreference::SoundOnly) {
        return QStringLiteral("ba[acodec^=mp4a]/ba/b");
    }
    // With Max720, this tries H.264 MP4 video plus AAC sound at 720 or less, then one H.264 MP4
    // file, then any video plus sound, then any single file within the height, and finally any
    // single file with no height limit.
    const QString h = QStringLiteral("[height<=%1]").arg(heightLimit(preference));
    return QStringLiteral(
               "bv*%1[vcodec^=avc1][ext=mp4]+ba[acodec^=mp4a]/b%1[vcodec^=avc1][ext=mp4]/"
               "bv*%1+ba/b%1/b")
        .arg(h);
}

// First the best sound-only format is found, then the best video within the height limit. The
// result names these ids before formatSelector's fallback.
QString chooseFormat(const std::vector<YtDlpFormat>& formats, FormatPreference preference) {
    const QString fallback = formatSelector(preference);
    const bool compatibleFirst = preference != FormatPreference::Best;
    // Ranks are tuples compared member by member. Except under Best, AAC in m4a beats any bit
    // rate; after that, bit rate and then size decide.
    const auto soundRank = [compatibleFirst](const YtDlpFormat& f) {
        return Rank{compatibleFirst && f.compatibleSound() && f.ext == QLatin1String("m4a"), 0,
                    f.bitrateKbps, 0, f.sizeBytes};
    };
    const YtDlpFormat* sound = nullptr;
    for (const YtDlpFormat& f : formats) {
        // Strict less-than keeps the first of formats with equal rank.
        if (f.hasSound() && !f.hasVideo() && (!sound || soundRank(*sound) < soundRank(f))) {
            sound = &f;
        }
    }
    if (preference == FormatPreference::SoundOnly) {
        // For example "140/ba[acodec^=mp4a]/ba/b", or the fallback alone when no sound-only format
        // exists.
        return sound ? sound->id + QLatin1Char('/') + fallback : fallback;
    }
    const int limit = heightLimit(preference);
    // Except under Best, H.264 MP4 with compatible or no sound ranks first, then height, frame
    // rate, bit rate and size. Under Best, height and frame rate come first and compatibility only
    // breaks ties. With Max720, 480p H.264 beats 720p VP9; under Best, the 720p wins.
    const auto videoRank = [compatibleFirst](const YtDlpFormat& f) {
        const bool compatible = f.compatibleVideo() && f.ext == QLatin1String("mp4") &&
                                (!f.hasSound() || f.compatibleSound());
        return compatibleFirst ? Rank{compatible, f.height, f.fps, f.bitrateKbps, f.sizeBytes}
                               : Rank{false, f.height, f.fps, compatible, f.sizeBytes};
    };
    const YtDlpFormat* video = nullptr;
    for (const YtDlpFormat& f : formats) {
        // A height of 0 (unknown) passes any limit.
        if (!f.hasVideo() || (limit > 0 && f.height > limit)) {
            continue;
        }
        // Video alone is of use only with a sound to go with it.
        if (!f.hasSound() && !sound) {
            continue;
        }
        if (!video || videoRank(*video) < videoRank(f)) {
            video = &f;
        }
    }
    if (!video) {
        return fallback;
    }
    if (video->hasSound()) {
        return video->id + QLatin1Char('/') + fallback;
    }
    // sound is never null here: video alone was skipped above when no sound existed. This gives
    // for example "137+140/" followed by the fallback.
    return video->id + QLatin1Char('+') + sound->id + QLatin1Char('/') + fallback;
}

std::vector<FormatOption> formatOptions(const std::vector<YtDlpFormat>& formats,
                                        const QString& chosen) {
    // The concrete part of the default's choice: "137+140" of "137+140/bv*...".
    const QString concrete = chosen.section(QLatin1Char('/'), 0, 0);
    const QStringList ids = concrete.split(QLatin1Char('+'));
    const auto known = [&formats](const QString& id) {
        return std::any_of(formats.begin(), formats.end(),
                           [&id](const YtDlpFormat& f) { return f.id == id; });
    };
    // The sound of a "video+sound" choice is reused when its id is one of these formats. Otherwise
    // the best sound alone is used, and the pure fallback "ba[acodec^=mp4a]/..." is rejected
    // because its first part names no known id.
    QString sound = ids.size() == 2 && known(ids[1]) ? ids[1] : QString();
    if (sound.isEmpty()) {
        const QString best = chooseFormat(formats, FormatPreference::SoundOnly);
        const QString id = best.section(QLatin1Char('/'), 0, 0);
        sound = best.contains(QLatin1Char('/')) && known(id) ? id : QString();
    }
    std::vector<const YtDlpFormat*> order;
    for (const YtDlpFormat& f : formats) {
        // Video alone is of use only with a sound to go with it.
        if ((f.hasVideo() && (f.hasSound() || !sound.isEmpty())) || f.hasSound()) {
            order.push_back(&f);
        }
    }
    // Video rows before sound-only ones, then height, frame rate, sound carried, bit rate and
    // size. The stable sort keeps yt-dlp's order among equal ranks.
    const auto rank = [](const YtDlpFormat* f) {
        return std::make_tuple(f->hasVideo(), f->height, f->fps, f->hasSound(), f->bitrateKbps,
                               f->sizeBytes);
    };
    std::stable_sort(
        order.begin(), order.end(),
        [&rank](const YtDlpFormat* a, const YtDlpFormat* b) { return rank(a) > rank(b); });
    const auto codec = [](const QString& name) {
        return name == QLatin1String("unknown") ? QStringLiteral("codec unknown") : name;
    };
    std::vector<FormatOption> out;
    for (const YtDlpFormat* f : order) {
        FormatOption option;
        QStringList detail;
        if (f->hasVideo()) {
            // For example 1280x720 at 29.97 fps gives "1280x720, 30 fps".
            option.label = f->height > 0 ? QStringLiteral("%1x%2").arg(f->width).arg(f->height)
                                         : QStringLiteral("Video");
            if (f->fps > 0) {
                option.label += QStringLiteral(", %1 fps").arg(qRound(f->fps));
            }
            detail.append(f->hasSound()
                              ? codec(f->vcodec) + QStringLiteral(" + ") + codec(f->acodec)
                              : codec(f->vcodec));
        } else {
            option.label = QStringLiteral("Sound only");
            detail.append(codec(f->acodec));
        }
        if (!f->ext.isEmpty()) {
            detail.append(f->ext.toUpper());
        }
        if (f->sizeBytes > 0) {
            // Uses 1024-based units: 1572864 bytes gives "1.5 MB".
            detail.append(QLocale::c().formattedDataSize(f->sizeBytes, 1,
                                                         QLocale::DataSizeTraditionalFormat));
        }
        if (f->hasVideo() && f->hasSound()) {
            detail.append(QStringLiteral("video and sound"));
            option.selector = f->id;
        } else if (f->hasVideo()) {
            detail.append(QStringLiteral("video alone, joined with a separate sound"));
            option.selector = f->id + QLatin1Char('+') + sound;
        } else {
            detail.append(QStringLiteral("sound alone"));
            option.selector = f->id;
        }
        option.detail = detail.join(QStringLiteral(", "));
        // A choice of "137+140/..." marks the row whose selector is "137+140"; this matches
        // because that row's sound came from the same choice.
        option.isDefault = option.selector == concrete;
        out.push_back(std::move(option));
    }
    const auto marked =
        std::find_if(out.begin(), out.end(), [](const FormatOption& o) { return o.isDefault; });
    // When the choice names no listed row, the first row, ranked best, becomes the default.
    if (marked == out.end() && !out.empty()) {
        out.front().isDefault = true;
    }
    for (FormatOption& option : out) {
        if (option.isDefault) {
            option.label += QStringLiteral(" (default)");
        }
    }
    return out;
}

// Eight space-separated fields follow the mark, the format id first. parseYtDlpProgressLine reads
// the last seven from the end, so their order must match.
QString ytDlpProgressTemplate() {
    return QStringLiteral("download:%1 %(info.format_id)s %(progress.downloaded_bytes)s "
                          "%(progress.total_bytes)s %(progress.total_bytes_estimate)s "
                          "%(progress.speed)s %(progress.eta)s %(progress.fragment_index)s "
                          "%(progress.fragment_count)s")
        .arg(QLatin1String(kYtDlpProgressMark));
}

// The mark includes its trailing space, and the path follows it directly.
QString ytDlpFilePrintTemplate() {
    return QStringLiteral("after_move:%1%(filepath)s").arg(QLatin1String(kYtDlpFileMark));
}

std::optional<YtDlpProgress> parseYtDlpProgressLine(QStringView line) {
    const QLatin1String mark(kYtDlpProgressMark);
    line = line.trimmed();
    if (!line.startsWith(mark)) {
        return std::nullopt;
    }
    // Split on single spaces. For example "[chprogress] 137 1048576 5242880 NA 200000 21 NA NA"
    // gives id "137", bytes 1048576, total 5242880 (not estimated), speed 200000, eta 21, and
    // fragments -1.
    const QList<QStringView> fields = line.mid(mark.size()).trimmed().split(QLatin1Char(' '));
    // The format's name may hold spaces: the seven figures are read from the end.
    if (fields.size() < 8) {
        return std::nullopt;
    }
    const qsizetype n = fields.size();
    YtDlpProgress p;
    QStringList id;
    // Every field before the last seven is part of the id, joined back with single spaces.
    for (qsizetype i = 0; i < n - 7; ++i) {
        id.append(fields[i].toString());
    }
    p.formatId = id.join(QLatin1Char(' '));
    p.bytes = numberOrNone(fields[n - 7]);
    if (p.bytes < 0) {
        return std::nullopt; // not a progress update yt-dlp could measure
    }
    p.totalBytes = numberOrNone(fields[n - 6]);
    // When no total is announced, the estimate is used and marked as one; when both are missing it
    // stays -1.
    if (p.totalBytes < 0) {
        p.totalBytes = numberOrNone(fields[n - 5]);
        p.totalEstimated = p.totalBytes >= 0;
    }
    p.speedBytesPerSecond = numberOrNone(fields[n - 4]);
    p.etaSeconds = numberOrNone(fields[n - 3]);
    p.fragmentIndex = int(numberOrNone(fields[n - 2]));
    p.fragmentCount = int(numberOrNone(fields[n - 1]));
    return p;
}

QString parseYtDlpFileLine(QStringView line) {
    const QLatin1String mark(kYtDlpFileMark);
    // Only trailing CR and LF are removed, so spaces that are part of the path survive.
    if (!line.startsWith(mark)) {
        return {};
    }
    QStringView path = line.mid(mark.size());
    while (path.endsWith(QLatin1Char('\n')) || path.endsWith(QLatin1Char('\r'))) {
        path.chop(1);
    }
    return path.toString();
}

std::optional<QDate> ytDlpVersionDate(const QString& version) {
    // Anchored at the start, so "2023.03.04.1" gives 4 March 2023; a match that is not a real
    // date, such as "2023.13.01", gives nothing.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})\\.(\\d{2})\\.(\\d{2})"));
    const QRegularExpressionMatch m = pattern.match(version.trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString ytDlpErrorSentence(const QStringList& lastLines) {
    // The error line says what went wrong; without one, the last words do.
    QString error;
    // Searches from the last line back, so the latest "ERROR:" line wins, with its prefix removed.
    for (auto it = lastLines.crbegin(); it != lastLines.crend() && error.isEmpty(); ++it) {
        if (it->startsWith(QLatin1String("ERROR:"))) {
            error = it->mid(6).trimmed();
        }
    }
    const QString said =
        error.isEmpty() && !lastLines.isEmpty() ? lastLines.last().trimmed() : error;
    const QString all = lastLines.join(QLatin1Char('\n'));
    const auto has = [&said](const char* words) {
        return said.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    // The tests run in order and the first match wins, all case-insensitive on the chosen line.
    // "Private video. Sign in ..." gets the sign-in sentence, not the private one.
    if (has("ffmpeg") && (has("not installed") || has("not found"))) {
        return QStringLiteral("ffmpeg is missing: it merges separate video and sound. Install it "
                              "and retry.");
    }
    if (has("HTTP Error 429") || has("Too Many Requests")) {
        return QStringLiteral("The site refuses too many requests: wait a while and retry later.");
    }
    if (has("Sign in") || has("login") || has("log in") || has("registered users") ||
        has("confirm your age") || has("age-restricted") || has("age restricted") ||
        has("--cookies")) {
        return QStringLiteral("The site asks to sign in or to confirm your age: choose a "
                              "browser's cookies in the settings and retry.");
    }
    if (has("private")) {
        return QStringLiteral("This video is private.");
    }
    if (has("not available from your location") || has("in your country") ||
        has("geo restriction") || has("geo-restrict")) {
        return QStringLiteral("This video is not available in your country.");
    }
    if (has("removed") || has("deleted") || has("unavailable") || has("does not exist") ||
        has("HTTP Error 404") || has("HTTP Error 410")) {
        return QStringLiteral("This video has been removed or does not exist.");
    }
    if (has("Unsupported URL")) {
        return QStringLiteral("yt-dlp cannot read this address: the site is not supported.");
    }
    // "is older than" is searched in all the lines and is case-sensitive, unlike the other tests.
    if (has("Unable to extract") || has("please report this issue") ||
        all.contains(QLatin1String("is older than"))) {
        return QStringLiteral("yt-dlp could not read this site; it may be too old: update it.");
    }
    if (said.isEmpty()) {
        return QStringLiteral("yt-dlp stopped without saying why.");
    }
    return QStringLiteral("yt-dlp failed: %1").arg(said);
}

} // namespace retrieval
