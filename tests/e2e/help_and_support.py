"""Drives the real program's help, support and web links, its dialogs (from
presses that answer at once) and its combo boxes from outside through the accessibility bus, as a screen reader
would. The desktop's opener is a stand-in on PATH that records what it is
given, so the exact mail link that leaves the program is checked."""
import os
import stat
import subprocess
import sys

import pyatspi

from atspi import do_action, find_app, named, one, screenshot, stop, text_of, wait_for, walk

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


def press(app, name):
    took = do_action(one(app, "push button", name), "Press")
    assert took < PRESS_ANSWERS_WITHIN_S, f"pressing {name!r} took {took:.2f} s"


def main():
    program, version = sys.argv[1], sys.argv[2]
    folder, record = fake_opener(os.environ["HOME"])
    env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        app = find_app(os.path.basename(program))
        main_frame = one(app, "frame", "Clipharbor_HD", 60)

        # Help: the contents and the first page, in a window beside the main one.
        press(app, "Help")
        help_frame = one(app, "frame", "Clipharbor Help")
        page = wait_for(lambda: next((n for n in walk(help_frame) if n.name == "Help topic"), None),
                        "the help's page")
        wait_for(lambda: text_of(page).startswith("Clipharbor Help"), "the help's first page")
        wait_for(lambda: any(n.name == "Support" and n.getRoleName() in ("tree item", "table cell")
                             for n in walk(help_frame)), "Support in the contents")
        assert main_frame.getState().contains(pyatspi.STATE_SENSITIVE)

        # Convert with nothing to convert: the message first, then the support topic.
        press(app, "Converter")
        press(app, "Convert")
        box = wait_for(lambda: next((n for n in walk(app)
                                     if n.getRoleName() in ("dialog", "alert")
                                     and any(label.getRoleName() == "label" and
                                             label.name.startswith(EMPTY_TIMELINE)
                                             for label in walk(n))), None),
                       "the empty-timeline message")
        do_action(one(box, "push button", "OK"), "Press")
        wait_for(lambda: text_of(page).startswith("Support"), "the support topic after Convert")

        # E-mail: the support topic, then the reminder, and the mail only after OK.
        press(app, "Help")
        wait_for(lambda: text_of(page).startswith("Clipharbor Help"), "the contents again")
        press(app, "E-mail")
        wait_for(lambda: text_of(page).startswith("Support"), "the support topic")
        box = wait_for(lambda: next((n for n in walk(app)
                                     if n.getRoleName() in ("dialog", "alert")
                                     and named(n, "label", REMINDER)), None), "the reminder")
        screenshot()
        assert not any(line.startswith("mailto:") for line in opened(record)), \
            "mail opened before the reminder was closed"
        do_action(one(box, "push button", "OK"), "Press")
        wait_for(lambda: any(line.startswith("mailto:") for line in opened(record)),
                 "the support mail")
        assert opened(record) == [MAIL + version], opened(record)

        # Web Site and the copyright line open the same address.
        press(app, "Web Site")
        wait_for(lambda: len(opened(record)) == 2, "the web site")
        assert opened(record)[1] == "https://www.clipharbor.org", opened(record)

        # Change dir opens the folder picker from a queued call too; cancel it.
        press(app, "Change dir")
        picker = wait_for(lambda: next((n for n in walk(app) if n.getRoleName() == "dialog"),
                                       None), "the folder picker")
        do_action(one(picker, "push button", "Cancel"), "Press")
        wait_for(lambda: not any(n.getRoleName() == "dialog" for n in walk(app)),
                 "the folder picker to close")

        # Names a screen reader announces.
        for role, name in [("combo box", "URL"), ("combo box", "Save as:"),
                           ("tree", "Conversion list"), ("label", "Previewed file")]:
            one(app, role, name)
        wait_for(lambda: any(n.name == "Files" and n.getRoleName() in ("list", "tree", "table")
                             for n in walk(app)), "the Files view")

        # Every combo box's entries can be chosen through its list.
        combos = [n for n in walk(app) if n.getRoleName() == "combo box"]
        chosen = 0
        for combo in combos:
            entries = combo.getChildAtIndex(0)
            names = [entries.getChildAtIndex(i).name for i in range(entries.childCount)]
            start = text_of(combo)
            for target in [n for n in names if n != start] + ([start] if start in names else []):
                entry = next(entries.getChildAtIndex(i) for i in range(entries.childCount)
                             if entries.getChildAtIndex(i).name == target)
                if entry.getState().contains(pyatspi.STATE_SELECTED):
                    do_action(entry, "Toggle")
                do_action(entry, "Toggle")
                wait_for(lambda: text_of(combo) == target,
                         f"{combo.name!r} to take {target!r}", 5)
                chosen += 1
        assert chosen >= 19, f"only {chosen} entries chosen"
        print(f"1 passed, 0 failed ({chosen} combo box entries chosen)")
    finally:
        stop(proc)


if __name__ == "__main__":
    main()
