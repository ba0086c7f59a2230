"""Starts the installed program through its link on the PATH and checks from
outside, through the accessibility bus, that its window shows with no message
box and that it finds the files installed beside it (the help opens)."""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from atspi import do_action, find_app, one, screenshot, stop, text_of, wait_for, walk  # noqa: E402


def boxes(app):
    return [n.name for n in walk(app) if n.getRoleName() in ("dialog", "alert")]


def main():
    program = sys.argv[1]
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = find_app(os.path.basename(program))
        frame = one(app, "frame", "Clipharbor_HD", 60)
        assert frame.getState().contains(pyatspi.STATE_VISIBLE), "the window is not shown"
        # Start-up ends with the Files view on the video folder; an error on the
        # way would have opened its box by then.
        wait_for(lambda: any(n.name == "Files" and n.getRoleName() in ("list", "tree", "table")
                             for n in walk(app)), "the Files view")
        assert not boxes(app), f"a message box at start-up: {boxes(app)}"

        # The help file lies beside the real program, not beside its link.
        do_action(one(app, "push button", "Help"), "Press")
        help_frame = one(app, "frame", "Clipharbor Help")
        page = wait_for(lambda: next((n for n in walk(help_frame) if n.name == "Help topic"), None),
                        "the help's page")
        wait_for(lambda: text_of(page).startswith("Clipharbor Help"), "the help's first page")
        assert not boxes(app), f"a message box: {boxes(app)}"
        screenshot()
        print("1 passed, 0 failed")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
