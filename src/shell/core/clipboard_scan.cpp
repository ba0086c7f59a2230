/*
 * Picks a video address out of clipboard text by splitting it into lines on any line-break style
 * and keeping the last line that contains either host string, matched case-sensitively. The kept
 * line is trimmed of blanks and control characters at both ends; nullopt when no line matches.
 */
#include "shell/core/clipboard_scan.h"

#include <QRegularExpression>

namespace shell {

namespace {

bool isBlankOrControl(QChar c) {
    // Code points up to 0x20 count as blank, so tabs and other low control characters are trimmed
    // too.
    return c.unicode() <= 0x20 || c.isSpace() || c.category() == QChar::Other_Control;
}

QString trimmedLine(const QString& line) {
    qsizetype first = 0;
    qsizetype end = line.size();
    while (first < end && isBlankOrControl(line.at(first))) {
        ++first;
    }
    while (end > first && isBlankOrControl(line.at(end - 1))) {
        --end;
    }
    return line.mid(first, end - first);
}

} // namespace

std::optional<QString> scanClipboardText(const QString& text, const QString& googleVideoHost,
                                         const QString& youTubeDomain) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    std::optional<QString> address;
    for (const QString& line : text.split(lineBreak)) {
        if (line.contains(googleVideoHost, Qt::CaseSensitive) ||
            line.contains(youTubeDomain, Qt::CaseSensitive)) {
            address = trimmedLine(line);
        }
    }
    return address;
}

} // namespace shell
