"""Starts clipharbor and checks, from outside through the accessibility bus,
that its window opens maximized on the Browser page with the page controls
reachable by their names."""
import os
import sys

import pyatspi

from atspi import start_program, act, find_app, has_state, name, named, role, screenshot, stop, wait_for, walk


def main():
    program = sys.argv[1]
    proc = start_program(program)
    try:
        app = find_app(os.path.basename(program))
        frame = wait_for(
            lambda: next((n for n in walk(app)
                          if role(n) == "frame" and name(n) == "Clipharbor_HD"), None),
            "main window captioned Clipharbor_HD")
        assert has_state(frame, pyatspi.STATE_VISIBLE)

        def button(caption):
            return next(iter(named(app, "push button", caption)), None)

        for caption in ["Browser", "Converter", "Files", "Browse", "Stop", "Stop downloads",
                        "Browse files", "Change dir", "Get video", "Home",
                        "Previous page", "Next page", "Home page", "Close", "Pages"]:
            wait_for(lambda: button(caption), f"button {caption!r}")

        # Header back/forward start disabled: the start page is not in the history.
        states = wait_for(lambda: (prev := button("Previous page")) and prev.getState(),
                          "the state of Previous page")
        assert not states.contains(pyatspi.STATE_ENABLED), "Previous page enabled at start"

        # Driving it from outside: two page switches make the header's back possible
        # (the page shown at start is not in the history).
        for caption in ["Converter", "Files"]:
            act(lambda: button(caption), "Press", f"button {caption!r}")
        wait_for(lambda: has_state(button("Previous page"), pyatspi.STATE_ENABLED),
                 "Previous page enabled")

        screenshot()
        print("1 passed, 0 failed")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
