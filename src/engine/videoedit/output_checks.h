#pragma once

// What a save's settings must hold before the engine writes them, and the
// reading of a WMV profile file they name. The conversion run checks the same
// way when it shows which output fields a format reads.

#include "media/output_settings.h"
#include "media/wmv_profiles.h"

#include <QString>

namespace videoedit {

// What every save checks before it starts: a
// picture size or rate the format cannot take, a WAV sample size other than 8
// or 16 bit, a WMV profile this machine cannot write. Opens no file. Returns
// the reason; empty when the settings can be saved.
QString checkOutputSettings(const media::OutputSettings& settings);

// Puts a profile file's load into the settings that name it, as their profile,
// and checks them; the load's error when it failed. Opens no file.
QString takeWmvProfile(media::OutputSettings& settings, const media::WmvProfileLoad& load);

// Reads the WMV profile file the settings name and takes it as above; nothing
// to do without one. Opens a file: the save calls it on its worker.
QString readWmvProfileFile(media::OutputSettings& settings);

} // namespace videoedit
