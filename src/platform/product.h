#pragma once

namespace platform {

// The product's key: the settings key's name, the settings folder on Linux and
// the main window's caption.
inline constexpr char ProductKey[] = "Clipharbor_HD";

} // namespace platform
