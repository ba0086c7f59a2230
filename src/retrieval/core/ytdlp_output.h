#pragma once

// What yt-dlp says, read without side effects: its `-J` answer, the progress
// lines of a download run with ytDlpProgressTemplate(), its version and its
// error lines; and the choice of a format by the user's default. Pure
// functions, so each reading is tested as a table of cases.

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace retrieval {

struct YtDlpFormat {
    QString id;
    QString ext;
    QString vcodec; // empty when the format has no video
    QString acodec; // empty when the format has no sound
    int width = 0;
    int height = 0;
    double fps = 0;
    qint64 sizeBytes = 0; // 0 when unknown (an estimate when that is all there is)
    double bitrateKbps = 0;

    bool hasVideo() const { return !vcodec.isEmpty(); }
    bool hasSound() const { return !acodec.isEmpty(); }
    // H.264 video, AAC sound: plays everywhere.
    bool compatibleVideo() const;
    bool compatibleSound() const;
};

struct YtDlpEntry {
    QString url;
    QString title;
    qint64 durationMs = 0;
};

struct YtDlpInfo {
    QString extractorKey;
    QString id;
    QString title;
    QString pageUrl; // the page the answer is about
    qint64 durationMs = 0;
    std::vector<YtDlpFormat> formats;
    bool playlist = false;
    std::vector<YtDlpEntry> entries; // a playlist's

    // Read by one of yt-dlp's site extractors, not its generic page reading.
    bool fromSiteExtractor() const;
};

// The `-J` answer, or nothing with the reason in *error.
std::optional<YtDlpInfo> parseYtDlpInfo(QByteArrayView json, QString* error = nullptr);

// The user's default for the format a row takes.
enum class FormatPreference { Best, Max1080, Max720, Max480, SoundOnly };
// The names the setting and the chooser show: "Best", "1080p", "720p", "480p",
// "Sound only".
const QStringList& formatPreferenceNames();
QString formatPreferenceName(FormatPreference preference);
// An unknown name gives Best.
FormatPreference formatPreferenceFromName(const QString& name);

// yt-dlp's own selector for the preference, for pages whose formats are not
// known yet (playlist entries) and as the fallback of a concrete choice.
// "Best" takes the best quality; the others prefer H.264/AAC in MP4 within
// their height.
QString formatSelector(FormatPreference preference);
// The formats the preference takes from these ("137+140", "18"), followed by
// the selector as fallback ("137+140/bv*[...]"); the selector alone when none
// fits.
QString chooseFormat(const std::vector<YtDlpFormat>& formats, FormatPreference preference);

// One line of the format chooser: what it shows and the selection it makes.
struct FormatOption {
    QString label;    // "1280x720, 30 fps", "Sound only"; " (default)" on the default's
    QString detail;   // codecs, container, size when known, video and sound or separate
    QString selector; // what the row downloads: "137", "137+140" (video alone takes a sound)
    bool isDefault = false;
};
// Every format of a video, best first (video by height, frame rate and size,
// then sound alone by bit rate), and the one the default choice `chosen`
// (chooseFormat()'s answer) takes marked; the best when it names none. A
// format of video alone is joined with the default's sound, else the best.
std::vector<FormatOption> formatOptions(const std::vector<YtDlpFormat>& formats,
                                        const QString& chosen);

// --progress-template's argument: one line per update, starting with
// kYtDlpProgressMark.
QString ytDlpProgressTemplate();
inline constexpr char kYtDlpProgressMark[] = "[chprogress]";
// --print's argument: the final file's path after kYtDlpFileMark.
QString ytDlpFilePrintTemplate();
inline constexpr char kYtDlpFileMark[] = "[chfile] ";

struct YtDlpProgress {
    QString formatId;            // the part being downloaded ("137" of "137+140")
    qint64 bytes = 0;            // downloaded so far
    qint64 totalBytes = -1;      // announced, else the estimate, else -1
    bool totalEstimated = false; // totalBytes is yt-dlp's estimate
    qint64 speedBytesPerSecond = -1;
    qint64 etaSeconds = -1;
    int fragmentIndex = -1;
    int fragmentCount = -1;
};

// A line printed with ytDlpProgressTemplate(), or nothing for any other line.
std::optional<YtDlpProgress> parseYtDlpProgressLine(QStringView line);
// The path of a line printed with ytDlpFilePrintTemplate(), or empty.
QString parseYtDlpFileLine(QStringView line);

// "2023.03.04" (and "2023.03.04.1" of a nightly) gives the release date.
std::optional<QDate> ytDlpVersionDate(const QString& version);
inline constexpr int kYtDlpOldDays = 90;

// The plain sentence for what yt-dlp's last lines say went wrong.
QString ytDlpErrorSentence(const QStringList& lastLines);

} // namespace retrieval
