#pragma once

// The help topics and the support mail of the top strip's right-hand group.

#include <QString>

namespace shell {

// Context numbers of the help file's topics.
inline constexpr int SupportHelpTopic = 223;
inline constexpr int ConversionListHelpTopic = 1502;

// The reminder shown before the support mail (two blanks after the comma).
inline const QString SupportMailReminder =
    QStringLiteral("Please mention your name,  Windows and program version number");

// The support mail link: address, subject and a four-line body separated by
// carriage returns alone, the version text appended as it is, without any
// further encoding.
QString supportMailLink(const QString& supportAddress, const QString& versionText);

} // namespace shell
