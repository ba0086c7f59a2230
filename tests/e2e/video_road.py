"""The road of a video through the real program, driven from outside with real
keyboard and mouse events (XTest through the accessibility registry) where a
user types or clicks: a watch page on a small site served here on loopback is
opened by typing its address, "Get video" queues its stream, the row downloads
into the video folder, the file lands on the conversion list, it is converted
to two formats through the save dialog, and both outputs show in the Files
view, with a picture of their first frames in its thumbnail view."""
import functools
import http.server
import os
import subprocess
import sys
import threading

import pyatspi

from atspi import start_program, find_app, has_state, name, named, one, role, screenshot, stop, text_of, wait_for, walk

# Generous: a loaded machine runs several builds and test programs beside this one.
LOAD_S = 120
CONVERT_S = 180
OUTPUTS = [("MPEG 1", "road_one.mpg"), ("FLV", "road_two.flv")]
XK_RETURN = 0xFF0D
XK_ESCAPE = 0xFF1B
XK_UP = 0xFF52
XK_DOWN = 0xFF54


def make_site(folder):
    """A watch page that plays its video the way pages do today, and a short
    stream file made for it."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=15",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                    os.path.join(folder, "clip.mp4")], check=True)
    with open(os.path.join(folder, "watch.html"), "w") as f:
        f.write("<!DOCTYPE html>\n<html><head><title>Road clip</title></head>\n"
                "<body onload=\"fetch('loaded')\"><h1>Road clip</h1>\n<video src=\"clip.mp4\" controls></video>\n"
                "</body></html>\n")


class Site:
    def __init__(self, folder):
        self.requests = []
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                site.requests.append(self.path)
                if self.path == "/loaded":
                    self.send_response(204)
                    self.end_headers()
                    return
                super().do_GET()

        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    assert box.width > 0 and box.height > 0, f"{name(node)!r} has no place on the screen"
    return box.x + box.width // 2, box.y + box.height // 2


def click(find, what):
    """A real left click in the middle of the node find() returns."""
    def attempt():
        node = find()
        if node is None or not has_state(node, pyatspi.STATE_SHOWING):
            return False
        x, y = centre(node)
        pyatspi.Registry.generateMouseEvent(x, y, "b1c")
        return True
    wait_for(attempt, what)


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def press_key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def select_all():
    """Ctrl+A, with Control held down while "a" goes."""
    control_keycode = 37
    pyatspi.Registry.generateKeyboardEvent(control_keycode, None, pyatspi.KEY_PRESS)
    try:
        type_text("a")
    finally:
        pyatspi.Registry.generateKeyboardEvent(control_keycode, None, pyatspi.KEY_RELEASE)


def choose_entry(combo, entry_name):
    """Chooses an entry of a closed combo box with the keyboard, as a user
    can: a click gives it the focus (and opens its list, which Escape
    closes), then Up or Down step to the entry. The places the accessibility
    bus gives for the items of an open list do not always match the screen,
    so the items are not clicked."""
    entries = [name(e) for e in walk(combo) if role(e) in ("list item", "menu item")]
    assert entry_name in entries, f"{entry_name!r} is not among {entries}"
    click(lambda: combo, "the combo box")
    wait_for(lambda: has_state(combo, pyatspi.STATE_FOCUSED)
             or any(has_state(e, pyatspi.STATE_SHOWING) for e in walk(combo)
                    if role(e) in ("list item", "menu item")), "the combo box to take the focus")
    press_key(XK_ESCAPE)
    wait_for(lambda: has_state(combo, pyatspi.STATE_FOCUSED), "the focus on the combo box")

    def step():
        shown = text_of(combo)
        if shown == entry_name:
            return True
        press_key(XK_DOWN if entries.index(shown) < entries.index(entry_name) else XK_UP)
        wait_for(lambda: text_of(combo) != shown, "the choice to move", LOAD_S)
        return False
    wait_for(step, f"the choice {entry_name!r}", LOAD_S)


def editable_in(node):
    """The text field of an editable combo box (or the node itself)."""
    return next((n for n in walk(node) if role(n) in ("text", "entry")), node)


def cell(table, row, column):
    return table.queryTable().getAccessibleAt(row, column)


def row_text(table, row):
    return [name(cell(table, row, c)) or "" for c in range(5)]


def finished_row(table):
    """The first row's cells once it has finished (100 % and a path), all from
    one reading, so what is checked is what the wait saw."""
    row = row_text(table, 0)
    return row if row[3] == "100" and row[4] else None


def statuses(app):
    """What the pages' status labels show."""
    return [name(n) for n in walk(app) if role(n) == "label"
            and "tatus: " in (name(n) or "")]


def coloured_pixels(node):
    """How many pixels of the node's place on the screen are strongly
    coloured: a video's thumbnail of the test pattern is, a file icon is not."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if box.width <= 0 or box.height <= 0:
        return 0
    grab = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab",
                           "-video_size", f"{box.width}x{box.height}",
                           "-i", f"{os.environ['DISPLAY']}+{box.x},{box.y}",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=False)
    pixels = grab.stdout
    return sum(1 for i in range(0, len(pixels) - 2, 3)
               if max(pixels[i:i + 3]) - min(pixels[i:i + 3]) > 80)


def duration_s(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                            "-of", "default=noprint_wrappers=1:nokey=1", path],
                           capture_output=True, text=True, check=True)
    return float(probe.stdout.strip())


def main():
    program = sys.argv[1]
    site_folder = os.path.join(os.environ["HOME"], "site")
    os.makedirs(site_folder)
    make_site(site_folder)
    site = Site(site_folder)
    proc = start_program(program)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        address = site.base + "watch.html"

        # Typing the address and Enter opens the page in the embedded browser.
        url_box = one(app, "combo box", "URL", LOAD_S)
        click(lambda: editable_in(url_box), "the address box")
        select_all()
        type_text(address)
        wait_for(lambda: text_of(editable_in(url_box)) == address, "the typed address", LOAD_S)
        press_key(XK_RETURN)
        wait_for(lambda: "/watch.html" in site.requests, "the browser to ask for the page", LOAD_S)
        # The page tells the site once it has loaded in the browser.
        wait_for(lambda: "/loaded" in site.requests, "the page to load in the browser", LOAD_S)

        # Get video: the page's video becomes a row that downloads to its end.
        fetched_before = site.requests.count("/clip.mp4")
        click(lambda: next(iter(named(app, "push button", "Get video")), None), "Get video")
        table = one(app, "table", "FLV Downloads list", LOAD_S)
        wait_for(lambda: table.queryTable().nRows >= 1, "a row in the download list", LOAD_S)
        wait_for(lambda: row_text(table, 0)[1].endswith("/clip.mp4"), "the stream's address", LOAD_S)
        number, url, size, progress, path = wait_for(lambda: finished_row(table),
                                                     "the row to finish", LOAD_S)
        assert site.requests.count("/clip.mp4") > fetched_before, site.requests
        assert size and size != "0", f"Size shows {size!r}"
        with open(os.path.join(site_folder, "clip.mp4"), "rb") as f:
            served = f.read()
        with open(path, "rb") as f:
            assert f.read() == served, "the downloaded file differs from the served one"
        # Downloads go to the "flv" folder inside the video folder.
        video_dir = os.path.dirname(os.path.dirname(path))
        clip_name = os.path.basename(path)

        # The finished file is on the conversion list.
        click(lambda: next(iter(named(app, "push button", "Converter")), None), "Converter")
        conversion_list = one(app, "tree", "Conversion list", LOAD_S)
        wait_for(lambda: any(name(n) and os.path.splitext(clip_name)[0] in name(n)
                             for n in walk(conversion_list)), "the clip on the conversion list",
                 LOAD_S)

        # Two formats, each through the format list and the save dialog.
        formats = one(app, "combo box", "Save as:", LOAD_S)
        for format_name, file_name in OUTPUTS:
            choose_entry(formats, format_name)
            click(lambda: next(iter(named(app, "push button", "Convert")), None), "Convert")
            dialog = wait_for(lambda: next((n for n in walk(app) if role(n) == "dialog"), None),
                              "the save dialog", LOAD_S)
            field = wait_for(lambda: next((n for n in walk(dialog) if role(n) in ("text", "entry")
                                           and has_state(n, pyatspi.STATE_FOCUSED)), None),
                             "the save dialog's name field", LOAD_S)
            select_all()
            type_text(file_name)
            wait_for(lambda: text_of(field) == file_name, "the typed name", LOAD_S)
            press_key(XK_RETURN)
            wait_for(lambda: not any(role(n) == "dialog" for n in walk(app)),
                     "the save dialog to close", LOAD_S)
            # A finished save is moved into place, so the file under its
            # name is the whole output; the status then says so.
            output = os.path.join(video_dir, file_name)
            wait_for(lambda: os.path.exists(output), f"{file_name} in the video folder", CONVERT_S)
            wait_for(lambda: "Conversion status: Done." in statuses(app),
                     f"Done. after {format_name}", CONVERT_S)
            assert 1.0 < duration_s(output) < 4.0, f"{output} lasts {duration_s(output)} s"

        # Both outputs show in the Files view of the video folder.
        click(lambda: next(iter(named(app, "push button", "Files")), None), "Files")
        files = wait_for(lambda: next((n for n in walk(app) if name(n) == "Files"
                                       and role(n) in ("list", "tree", "table")
                                       and has_state(n, pyatspi.STATE_SHOWING)), None),
                         "the Files view", LOAD_S)
        for _, file_name in OUTPUTS:
            wait_for(lambda: any(name(n) == file_name and role(n) in ("table cell", "list item")
                                 for n in walk(files)), f"{file_name} in the Files view", LOAD_S)

        # The thumbnail view shows each output by a picture of its video.
        click(lambda: next((n for n in walk(app) if name(n) == "Show Thumbnails"
                            and role(n) in ("push button", "toggle button", "check box")), None),
              "Show Thumbnails")
        for _, file_name in OUTPUTS:
            wait_for(lambda: any(name(n) == file_name and role(n) in ("table cell", "list item")
                                 and has_state(n, pyatspi.STATE_SHOWING)
                                 and coloured_pixels(n) > 1000 for n in walk(files)),
                     f"the thumbnail of {file_name}", LOAD_S)

        screenshot()
        print("1 passed, 0 failed")
    finally:
        stop(proc)
        site.close()


if __name__ == "__main__":
    main()
