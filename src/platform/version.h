#pragma once

#include <QString>

namespace platform {

// The program's version as built into the program file (the project version),
// or "0.0.0.0" when the build carries none.
QString programVersion();

} // namespace platform
