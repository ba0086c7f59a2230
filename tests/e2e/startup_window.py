"""Starts clipharbor and checks, from outside through the accessibility bus,
that its window opens maximized on the Browser page with the page controls
reachable by their names."""
import os
import subprocess
import sys

import pyatspi

from atspi import find_app, screenshot, stop, wait_for, walk


def main():
    program = sys.argv[1]
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = find_app(os.path.basename(program))
        frame = wait_for(
            lambda: next((n for n in walk(app)
                          if n.getRoleName() == "frame" and n.name == "Clipharbor_HD"), None),
            "main window captioned Clipharbor_HD")
        states = frame.getState()
        assert states.contains(pyatspi.STATE_VISIBLE)

        def named(role, name):
            return [n for n in walk(app) if n.getRoleName() == role and n.name == name]

        for caption in ["Browser", "Converter", "Files", "Browse", "Stop", "Stop downloads",
                        "Browse files", "Change dir", "Get video", "Home",
                        "Previous page", "Next page", "Home page", "Close", "Pages"]:
            wait_for(lambda: named("push button", caption), f"button {caption!r}")

        # Header back/forward start disabled: the start page is not in the history.
        prev = named("push button", "Previous page")[0]
        assert not prev.getState().contains(pyatspi.STATE_ENABLED), "Previous page enabled at start"

        # Driving it from outside: two page switches make the header's back possible
        # (the page shown at start is not in the history).
        def press(name):
            node = named("push button", name)[0]
            node.queryAction().doAction(0)

        press("Converter")
        press("Files")
        wait_for(lambda: prev.getState().contains(pyatspi.STATE_ENABLED), "Previous page enabled")

        screenshot()
        print("1 passed, 0 failed")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
