/*
 * Formats times and numbers the way the page shows them, and builds a timeline from clip spans by
 * probing each file. buildTimeline opens every file, so it is meant for the pool. The other
 * helpers are pure formatting. programMessage shows a message box through the message service and
 * then runs the afterMessage hook, if one is set.
 */
#include "conversion/core/conversion_context.h"

#include "platform/message_sink.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace conversion {

// Examples: 2.5 gives 2, 3.5 gives 4, 59.6 gives 60.
int roundSeconds(double seconds) {
    // nearbyint rounds in the default mode: to nearest, halves to even.
    return int(std::nearbyint(seconds));
}

QString FormatDuration(double seconds) {
    // Example: 125.4 rounds to 125, so m is 2 and the seconds are 5, giving "2 min 5 sec".
    const int s = roundSeconds(seconds);
    const int m = s / 60;
    return QStringLiteral("%1 min %2 sec").arg(m).arg(s - 60 * m);
}

QString clockText(double seconds, bool withHours) {
    // A negative time shows as zero. Example: 3725.2 rounds to 3725, giving h 1, m 2 and secs
    // "05", so "1:02:05". Without hours, 65 gives "1:05": minutes are padded only after an hour
    // field.
    const int s = std::max(0, roundSeconds(seconds));
    const int h = s / 3600;
    const int m = (s / 60) % 60;
    const QString secs = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
    if (h > 0 || withHours) {
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(secs);
    }
    return QStringLiteral("%1:%2").arg(m).arg(secs);
}

QString generalNumber(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // The default locale decides the decimal sign. 'g' with 15 drops trailing zeros, so 29.97
    // stays "29.97".
    return locale.toString(value, 'g', 15);
}

TimelineBuild buildTimeline(const std::vector<ClipSpan>& spans) {
    TimelineBuild build;
    for (const ClipSpan& span : spans) {
        const std::string path = span.path.toStdString();
        media::MediaInfo info = media::probeFile(path);
        // The whole file's duration is summed, whatever part of the file the span marks.
        build.lengthSec += info.durationSec;
        // An explicit end wins. Otherwise, with roundEnd, a 12.6 s file ends at 13. Otherwise it
        // ends at its exact length.
        const double endSec = span.endSec     ? *span.endSec
                              : span.roundEnd ? double(roundSeconds(info.durationSec))
                                              : info.durationSec;
        const bool video = build.timeline.addVideoClip(path, span.startSec, endSec);
        const bool audio = build.timeline.addAudioClip(path, span.startSec, endSec);
        if (!video && !audio) {
            build.leftOut << QFileInfo(span.path).fileName();
        }
        // Pushed for every span, kept or left out, so infos stays index-aligned with spans.
        build.infos.push_back(info);
    }
    return build;
}

void ConversionContext::programMessage(const QString& text, const QString& detail) {
    services.messages.showMessageWithDetail(text, detail);
    if (afterMessage) {
        afterMessage();
    }
}

} // namespace conversion
