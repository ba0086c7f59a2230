"""The video folder picked with "Change dir" holds across a restart: the
picker is answered with a typed path and Enter, the program is ended and
started again, and the Files view and the downloads' folder are the new ones."""
import os
import shutil
import sys

import pyatspi

from atspi import start_program, find_app, has_state, name, named, one, role, screenshot, stop, text_of, wait_for, walk
from video_road import LOAD_S, XK_RETURN, click, press_key, select_all, type_text


def files_view(app):
    return wait_for(lambda: next((n for n in walk(app) if name(n) == "Files"
                                  and role(n) in ("list", "tree", "table")
                                  and has_state(n, pyatspi.STATE_SHOWING)), None),
                    "the Files view", LOAD_S)


def shows(view, file_name):
    return any(name(n) == file_name and role(n) in ("table cell", "list item")
               for n in walk(view))


def start(program):
    proc = start_program(program)
    app = find_app(os.path.basename(program), LOAD_S)
    one(app, "frame", "Clipharbor_HD", LOAD_S)
    return proc, app


def main():
    program = sys.argv[1]
    chosen = os.path.join(os.environ["HOME"], "Chosen videos")
    os.makedirs(chosen)
    with open(os.path.join(chosen, "marker.avi"), "wb") as f:
        f.write(b"not a video, only a name to look for")

    proc, app = start(program)
    try:
        click(lambda: next(iter(named(app, "push button", "Change dir")), None), "Change dir")
        picker = wait_for(lambda: next((n for n in walk(app) if role(n) == "dialog"), None),
                          "the folder picker", LOAD_S)
        field = wait_for(lambda: next((n for n in walk(picker) if role(n) in ("text", "entry")
                                       and has_state(n, pyatspi.STATE_FOCUSED)), None),
                         "the picker's name field", LOAD_S)
        select_all()
        type_text(chosen)
        wait_for(lambda: text_of(field) == chosen, "the typed folder", LOAD_S)

        # Enter may first close the name completer's list; a second one then
        # answers the picker.
        for attempt in range(3):
            press_key(XK_RETURN)
            try:
                wait_for(lambda: not any(role(n) == "dialog" for n in walk(app)),
                         "the folder picker to close", 10 if attempt < 2 else LOAD_S)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        wait_for(lambda: os.path.isdir(os.path.join(chosen, "flv")),
                 "the downloads' folder inside the chosen one", LOAD_S)
    finally:
        stop(proc)

    # Started again, the program works in the chosen folder.
    shutil.rmtree(os.path.join(chosen, "flv"))
    proc, app = start(program)
    try:
        click(lambda: next(iter(named(app, "push button", "Files")), None), "Files")
        view = files_view(app)
        wait_for(lambda: shows(view, "marker.avi"), "the chosen folder in the Files view", LOAD_S)
        wait_for(lambda: os.path.isdir(os.path.join(chosen, "flv")),
                 "the downloads' folder made again inside the chosen one", LOAD_S)
        screenshot()
        print("1 passed, 0 failed")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
