#pragma once

// Start-up's look at the clipboard for a watch-page address.

#include <QString>
#include <optional>

namespace shell {

// Goes through the text line by line. A line that contains googleVideoHost or
// youTubeDomain (case-sensitive substring tests) qualifies; the last qualifying
// line wins, trimmed of leading and trailing blanks and control characters.
// Nothing when no line qualifies.
std::optional<QString> scanClipboardText(const QString& text, const QString& googleVideoHost,
                                         const QString& youTubeDomain);

} // namespace shell
