#pragma once

// The order people expect of file names: runs of digits compare as numbers
// ("clip2" before "clip10") and letters without regard to case. It is the
// program's own, because the system's collation may not give it (the C and
// C.UTF-8 locales compare code points).

#include <QStringView>

namespace explorer {

// Negative, zero or positive as a sorts before, with or after b. Names that
// differ only in case or in leading zeros are ordered too (never equal unless
// identical), so a sort is stable across runs.
int naturalCompare(QStringView a, QStringView b);

} // namespace explorer
