#pragma once

// What a save's settings must hold before the engine writes them, and the
// reading of a WMV profile file they name. The conversion run checks the same
// way when it shows which output fields a format reads.

#include "media/output_settings.h"

#include <QString>

namespace videoedit {

// What every save checks before it starts: a
// picture size or rate the format cannot take, a WAV sample size other than 8
// or 16 bit, a WMV profile this machine cannot write. Opens no file. Returns
// the reason; empty when the settings can be saved.
QString checkOutputSettings(const media::OutputSettings& settings);

// Reads the WMV profile file the settings name into their profile and checks
// it; nothing to do without one. Opens a file: the save calls it on its worker.
QString readWmvProfileFile(media::OutputSettings& settings);

// Both of the above.
QString completeOutputSettings(media::OutputSettings& settings);

} // namespace videoedit
