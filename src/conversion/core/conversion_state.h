#pragma once

// The converter page's run state shared by the conversion run and the preview,
// with the values every start begins with.

#include <QString>

namespace conversion {

enum class PlayState { Stop, Play };

struct ConversionState {
    PlayState playState = PlayState::Stop;
    // Set while a conversion runs; the preview reads it.
    bool converting = false;
    // Where the save dialog opens; start-up sets AppDir, a conversion run
    // points it elsewhere before each use.
    QString saveDialogFolder;
};

} // namespace conversion
