#pragma once

// FFmpeg's libraries print warnings about every odd file they read; a program
// shows its own errors instead. Called once by the program's main.

namespace media {

// From here on the libraries print only errors.
void quietLibraryLog();

} // namespace media
