"""Drives the real program's help, support and web links, its dialogs (from
presses that answer at once) and its combo boxes from outside through the accessibility bus, as a screen reader
would. The desktop's opener is a stand-in on PATH that records what it is
given, so the exact mail link that leaves the program is checked."""
import os
import stat
import sys

import pyatspi

from atspi import (start_program, act, children, do_action, find_app, has_state, name, named, one, role,
                   screenshot, stop, text_of, wait_for, walk)

# A press must answer at once, also when its handler opens a dialog. A press
# whose handler waits for its dialog never answers before that dialog closes,
# so the bound only has to stand clear of a loaded machine's delays.
PRESS_ANSWERS_WITHIN_S = 5.0
MAIL = ("mailto:support@clipharbor.org?subject=clipharbor%20support&body=Hi!%0DMy%20name%20is"
        "%20%0D%20Windows%20version%20:%20%0D%20Program%20version%20:")
REMINDER = "Please mention your name,  Windows and program version number"
EMPTY_TIMELINE = "Timeline empty,cannot process"


def fake_opener(home):
    folder = os.path.join(home, "bin")
    os.makedirs(folder, exist_ok=True)
    record = os.path.join(home, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IEXEC)
    return folder, record


def opened(record):
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return f.read().splitlines()


def press(root, button):
    took = act(lambda: next(iter(named(root, "push button", button)), None), "Press",
               f"push button {button!r}")
    assert took < PRESS_ANSWERS_WITHIN_S, f"pressing {button!r} took {took:.2f} s"


def dialog_with_label(app, accept, what):
    """The message box or dialog holding a label whose name accept() takes."""
    return wait_for(lambda: next((n for n in walk(app) if role(n) in ("dialog", "alert")
                                  and any(role(label) == "label" and accept(name(label) or "")
                                          for label in walk(n))), None), what)


def choose_entry(entries, target, what):
    """Selects the entry in a combo box's closed list, as a screen reader does.
    A list filled anew meanwhile is looked at again."""
    def attempt():
        entry = next((e for e in children(entries) if name(e) == target), None)
        if entry is None:
            return False
        if has_state(entry, pyatspi.STATE_SELECTED):
            do_action(entry, "Toggle")
        do_action(entry, "Toggle")
        return True
    wait_for(attempt, what)


def main():
    program, version = sys.argv[1], sys.argv[2]
    folder, record = fake_opener(os.environ["HOME"])
    env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])
    proc = start_program(program, env=env)
    try:
        app = find_app(os.path.basename(program))
        main_frame = one(app, "frame", "Clipharbor_HD", 60)

        # Help: the contents and the first page, in a window beside the main one.
        press(app, "Help")
        help_frame = one(app, "frame", "Clipharbor Help")
        page = wait_for(lambda: next((n for n in walk(help_frame) if name(n) == "Help topic"), None),
                        "the help's page")
        wait_for(lambda: text_of(page).startswith("Clipharbor Help"), "the help's first page")
        wait_for(lambda: any(name(n) == "Support" and role(n) in ("tree item", "table cell")
                             for n in walk(help_frame)), "Support in the contents")
        assert has_state(main_frame, pyatspi.STATE_SENSITIVE)

        # Convert with nothing to convert: the message first, then the support topic.
        press(app, "Converter")
        press(app, "Convert")
        box = dialog_with_label(app, lambda text: text.startswith(EMPTY_TIMELINE),
                                "the empty-timeline message")
        press(box, "OK")
        wait_for(lambda: text_of(page).startswith("Support"), "the support topic after Convert")

        # E-mail: the support topic, then the reminder, and the mail only after OK.
        press(app, "Help")
        wait_for(lambda: text_of(page).startswith("Clipharbor Help"), "the contents again")
        press(app, "E-mail")
        wait_for(lambda: text_of(page).startswith("Support"), "the support topic")
        box = dialog_with_label(app, lambda text: text == REMINDER, "the reminder")
        screenshot()
        assert not any(line.startswith("mailto:") for line in opened(record)), \
            "mail opened before the reminder was closed"
        press(box, "OK")
        wait_for(lambda: any(line.startswith("mailto:") for line in opened(record)),
                 "the support mail")
        assert opened(record) == [MAIL + version], opened(record)

        # Web Site and the copyright line open the same address.
        press(app, "Web Site")
        wait_for(lambda: len(opened(record)) == 2, "the web site")
        assert opened(record)[1] == "https://www.clipharbor.org", opened(record)

        # Change dir opens the folder picker from a queued call too; cancel it.
        press(app, "Change dir")
        picker = wait_for(lambda: next((n for n in walk(app) if role(n) == "dialog"), None),
                          "the folder picker")
        press(picker, "Cancel")
        wait_for(lambda: not any(role(n) == "dialog" for n in walk(app)),
                 "the folder picker to close")

        # Names a screen reader announces.
        for role_name, node_name in [("combo box", "URL"), ("combo box", "Save as:"),
                                     ("tree", "Conversion list")]:
            one(app, role_name, node_name)
        # Labels whose text changes are named by what they are and what they show.
        for caption in ["Previewed file", "Status"]:
            wait_for(lambda: any(role(n) == "label" and (name(n) or "").split(": ")[0] == caption
                                 for n in walk(app)), f"the label {caption!r}")
        wait_for(lambda: any(name(n) == "Files" and role(n) in ("list", "tree", "table")
                             for n in walk(app)), "the Files view")

        # Every combo box's entries can be chosen through its list.
        combos = [n for n in walk(app) if role(n) == "combo box"]
        chosen = 0
        for combo in combos:
            entries = combo.getChildAtIndex(0)
            names = [n for n in map(name, children(entries)) if n is not None]
            start = text_of(combo)
            for target in [n for n in names if n != start] + ([start] if start in names else []):
                choose_entry(entries, target, f"the entry {target!r} of {name(combo)!r}")
                wait_for(lambda: text_of(combo) == target,
                         f"{name(combo)!r} to take {target!r}", 5)
                chosen += 1
        assert chosen >= 19, f"only {chosen} entries chosen"
        print(f"1 passed, 0 failed ({chosen} combo box entries chosen)")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
