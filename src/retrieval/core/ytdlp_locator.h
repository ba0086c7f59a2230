#pragma once

// Which yt-dlp the program runs, and how old it is.
//
// The program is the one the setting "ytdlp" names when it names one, else
// `yt-dlp` on PATH. Its `--version` is asked once, in a child process beside
// the UI thread, and the answer kept with the program's path and modification
// time (in memory and in the setting "ytdlpversion"), so it is asked again
// only when the program changed: a user who updates yt-dlp sees the new
// version at the next start.

#include "retrieval/core/ytdlp_output.h"
#include "retrieval/core/ytdlp_process.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {
class SettingsStore;
}

namespace retrieval {

inline constexpr char kYtDlpProgramSetting[] = "ytdlp";
inline constexpr char kYtDlpVersionSetting[] = "ytdlpversion";
// The default format of new rows: one of formatPreferenceNames().
inline constexpr char kVideoFormatSetting[] = "videoformat";
// "Sign in with the cookies of": "none", "firefox", "chromium", or the path
// of a cookies.txt file. yt-dlp reads them itself; the program never copies
// or keeps them.
inline constexpr char kCookiesSetting[] = "cookies";

// The settings above as yt-dlp's arguments; an unreadable setting counts as
// unset (Best, no cookies).
FormatPreference readFormatPreference(platform::SettingsStore& settings);
QStringList ytDlpCookieArguments(const QString& setting);
QStringList readCookieArguments(platform::SettingsStore& settings);

struct YtDlpProgram {
    QString path;    // empty when none was found
    QString version; // empty when it did not answer
    std::optional<QDate> date;

    bool found() const { return !path.isEmpty(); }
    // Days since its release; -1 when its version shows no date.
    int ageDays(const QDate& today) const;
    bool old(const QDate& today) const;
    // Help's About line: "yt-dlp 2023.03.04 (/usr/bin/yt-dlp), 1384 days old",
    // or that none was found.
    QString aboutText(const QDate& today) const;
    // The message after a failed resolution when it is old, else empty.
    QString oldText(const QDate& today) const;
};

class YtDlpLocator : public QObject {
    Q_OBJECT
public:
    // settings may be null: nothing is read or kept beyond this object.
    explicit YtDlpLocator(platform::SettingsStore* settings, QObject* parent = nullptr);

    // The program to run now, found again at each call (the setting, then PATH).
    QString findProgram() const;
    // Finds the program and, when it or its modification time changed, asks
    // its version; `ready` follows (at once through the event loop when
    // nothing had to be asked).
    void refresh();
    // What the last refresh found.
    const YtDlpProgram& program() const { return program_; }
    bool known() const { return known_; }
    // Help's About line for today, or that the question is still under way.
    QString aboutText() const;

signals:
    void ready();

private:
    void answered(const QString& path, qint64 modifiedMs, const YtDlpRunResult& result);

    platform::SettingsStore* settings_;
    YtDlpProcess process_;
    YtDlpProgram program_;
    qint64 modifiedMs_ = -1;
    bool known_ = false;
};

} // namespace retrieval
