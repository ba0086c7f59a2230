#pragma once

// What the subsystems' controllers hear of each other, in one place: main()
// links its controllers with this before it builds the window, and the
// window's tests link theirs the same way.

namespace shell {

class DoneNotices;
class ShellController;
struct WindowParts;

// The links last as long as the shell's controller: the others outlive it.
void linkSubsystems(ShellController& shell, const WindowParts& parts);
// Downloads and conversion runs that end tell the notices.
void linkDoneNotices(DoneNotices& notices, const WindowParts& parts);

} // namespace shell
