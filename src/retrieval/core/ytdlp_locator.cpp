/*
 * Finds the yt-dlp program to run, learns its version without asking more often than needed, and
 * turns the format and cookie settings into yt-dlp's arguments. refresh() locates the program with
 * findProgram(), then checks the path and modification time first against the last answer in
 * memory and then against the "path, time, version" lines kept in the version setting. Only when
 * neither matches does it start a `--version` child process, whose finished signal goes to
 * answered(). answered() fills program_, sets known_, stores the three lines and emits ready; the
 * other paths of refresh emit ready through a zero-delay timer, so the signal arrives after
 * refresh has returned.
 */
#include "retrieval/core/ytdlp_locator.h"

#include "platform/platform_error.h"
#include "platform/settings_store.h"
#include "retrieval/core/ytdlp_output.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace retrieval {

namespace {

// Time limit of the `--version` child, in milliseconds, set once in the constructor.
constexpr int kVersionLimitMs = 30000;

// -1 for a path that names no existing file, including the empty path, so it never equals a real
// timestamp.
qint64 modifiedMsOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

} // namespace

namespace {

// The trimmed value, or empty when the setting is unset or reading it throws.
QString readSetting(platform::SettingsStore& settings, const char* name) {
    try {
        return settings.readString(QLatin1String(name)).value_or(QString()).trimmed();
    } catch (const platform::PlatformError&) {
        return {};
    }
}

} // namespace

FormatPreference readFormatPreference(platform::SettingsStore& settings) {
    return formatPreferenceFromName(readSetting(settings, kVideoFormatSetting));
}

// "Firefox" gives {"--cookies-from-browser", "firefox"}, with the name taken from the list in
// lower case; "/home/me/cookies.txt" gives {"--cookies", that path}; empty or "none" in any case
// gives no arguments.
QStringList ytDlpCookieArguments(const QString& setting) {
    const QString value = setting.trimmed();
    if (value.isEmpty() || value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        return {};
    }
    for (const char* browser : {"firefox", "chromium", "chrome"}) {
        if (value.compare(QLatin1String(browser), Qt::CaseInsensitive) == 0) {
            return {QStringLiteral("--cookies-from-browser"), QString::fromLatin1(browser)};
        }
    }
    return {QStringLiteral("--cookies"), value};
}

QStringList readCookieArguments(platform::SettingsStore& settings) {
    return ytDlpCookieArguments(readSetting(settings, kCookiesSetting));
}

// Days from the release date to today, so a date in the future gives a negative count. With a date
// of 2023-03-04 and today 2023-06-05 it gives 93.
int YtDlpProgram::ageDays(const QDate& today) const {
    return date ? int(date->daysTo(today)) : -1;
}

// A version without a date gives -1 and is never old; 93 days exceeds kYtDlpOldDays (90), so it is
// old.
bool YtDlpProgram::old(const QDate& today) const {
    return ageDays(today) > kYtDlpOldDays;
}

QString YtDlpProgram::aboutText(const QDate& today) const {
    if (!found()) {
        return QStringLiteral("yt-dlp: not found. Installing it lets the program read more video "
                              "sites.");
    }
    if (version.isEmpty()) {
        return QStringLiteral("yt-dlp (%1): its version could not be read")
            .arg(QDir::toNativeSeparators(path));
    }
    const int age = ageDays(today);
    return age < 0 ? QStringLiteral("yt-dlp %1 (%2)").arg(version, QDir::toNativeSeparators(path))
                   : QStringLiteral("yt-dlp %1 (%2), %3 days old")
                         .arg(version, QDir::toNativeSeparators(path))
                         .arg(age);
}

QString YtDlpProgram::oldText(const QDate& today) const {
    if (!found() || !old(today)) {
        return {};
    }
    return QStringLiteral("yt-dlp %1 is older than %2 days; video sites change often: update it")
        .arg(version)
        .arg(kYtDlpOldDays);
}

// `--version` prints one short line, so 4096 bytes of output is ample.
YtDlpLocator::YtDlpLocator(platform::SettingsStore* settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    process_.setTimeLimitMs(kVersionLimitMs);
    process_.setOutputLimitBytes(4096);
}

// Until the first answer, known_ is false and no program is described.
QString YtDlpLocator::aboutText() const {
    return known_ ? program_.aboutText(QDate::currentDate())
                  : QStringLiteral("yt-dlp: its version is being asked");
}

// A path holding '/' must be an executable file and is made absolute. A named program that cannot
// be found gives empty; it does not fall back to `yt-dlp` on PATH.
QString YtDlpLocator::findProgram() const {
    if (settings_) {
        try {
            const std::optional<QString> named =
                settings_->readString(QLatin1String(kYtDlpProgramSetting));
            if (named && !named->trimmed().isEmpty()) {
                const QString path = named->trimmed();
                // A bare name is looked up on PATH like the default.
                if (!path.contains(QLatin1Char('/'))) {
                    return QStandardPaths::findExecutable(path);
                }
                return QFileInfo(path).isExecutable() ? QFileInfo(path).absoluteFilePath()
                                                      : QString();
            }
        } catch (const platform::PlatformError&) {
            // An unreadable setting counts as none.
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
}

void YtDlpLocator::refresh() {
    // A second call while `--version` runs does no new lookup; the running answer emits ready.
    if (process_.busy()) {
        return; // the answer under way serves this call too
    }
    const QString path = findProgram();
    const qint64 modifiedMs = modifiedMsOf(path);
    if (path.isEmpty()) {
        program_ = {};
        modifiedMs_ = -1;
        known_ = true;
        QTimer::singleShot(0, this, &YtDlpLocator::ready);
        return;
    }
    // Same path and same modification time as the last answer: nothing to ask.
    if (known_ && path == program_.path && modifiedMs == modifiedMs_) {
        QTimer::singleShot(0, this, &YtDlpLocator::ready);
        return;
    }
    // The answer kept from an earlier run of the program, when it still holds.
    if (settings_) {
        try {
            // The setting holds "path\nmilliseconds\nversion". A missing, malformed or mismatched
            // value falls through to asking the program.
            const QStringList kept = settings_->readString(QLatin1String(kYtDlpVersionSetting))
                                         .value_or(QString())
                                         .split(QLatin1Char('\n'));
            if (kept.size() == 3 && kept[0] == path && kept[1].toLongLong() == modifiedMs &&
                !kept[2].isEmpty()) {
                program_ = {path, kept[2], ytDlpVersionDate(kept[2])};
                modifiedMs_ = modifiedMs;
                known_ = true;
                QTimer::singleShot(0, this, &YtDlpLocator::ready);
                return;
            }
        } catch (const platform::PlatformError&) {
        }
    }
    // Drops the connection of an earlier run, whose lambda captured an older path, so each
    // finished signal calls answered once.
    process_.disconnect(this);
    connect(&process_, &YtDlpProcess::finished, this,
            [this, path, modifiedMs](const YtDlpRunResult& result) {
                answered(path, modifiedMs, result);
            });
    process_.start(path, {QStringLiteral("--version")});
}

void YtDlpLocator::answered(const QString& path, qint64 modifiedMs, const YtDlpRunResult& result) {
    // program_ is reset so that a failed answer keeps no earlier version or date. On a timeout or
    // failure the version stays empty and aboutText says it could not be read.
    process_.disconnect(this);
    program_ = {};
    program_.path = path;
    if (result.outcome == YtDlpRunResult::Outcome::Finished) {
        program_.version =
            QString::fromUtf8(result.output).trimmed().section(QLatin1Char('\n'), 0, 0);
        program_.date = ytDlpVersionDate(program_.version);
    }
    modifiedMs_ = modifiedMs;
    known_ = true;
    // Only a version that was read is kept, so a failed answer is asked again at the next start;
    // within this run, known_ and the unchanged time stop refresh from asking again.
    if (settings_ && !program_.version.isEmpty()) {
        try {
            settings_->writeString(
                QLatin1String(kYtDlpVersionSetting),
                QStringList{path, QString::number(modifiedMs), program_.version}.join(
                    QLatin1Char('\n')));
        } catch (const platform::PlatformError&) {
            // Kept in memory only: asked again at the next start.
        }
    }
    emit ready();
}

} // namespace retrieval
