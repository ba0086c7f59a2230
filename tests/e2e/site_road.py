"""The road of a video from a site that only yt-dlp reads, through the real
program driven from outside with real keyboard and mouse events: the page's
address is typed, "Get video" is clicked with Shift held and the format
chooser answered with the keyboard, yt-dlp downloads the separate video and
sound into one file while the row and the status show its progress, the file
lands on the conversion list and is converted through the save dialog. The
site is served here on loopback; the real yt-dlp reads it through the tests'
extractor plugin (tests/support/ytdlp_site)."""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import http.server

import pyatspi

from atspi import find_app, has_state, name, named, one, role, screenshot, stop, text_of, wait_for, walk
from video_road import (CONVERT_S, LOAD_S, XK_RETURN, choose_entry, click, duration_s, editable_in,
                        finished_row, press_key, row_text, select_all, statuses, type_text)

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = os.path.join(HERE, "..", "support", "ytdlp_site", "yt_dlp_plugins", "extractor",
                      "loopsite.py")
SHIFT_KEYCODE = 50
TITLE = "Road clip: from a site"
# Media go out slowly enough that the progress can be seen on its way.
CHUNK_BYTES = 4096
CHUNK_DELAY_S = 0.04


def make_media(folder):
    """Video alone (H.264 in MP4) and sound alone (AAC in M4A), as sites serve them."""
    run = ["ffmpeg", "-loglevel", "error", "-y"]
    subprocess.run(run + ["-f", "lavfi", "-i", "testsrc=duration=3:size=640x360:rate=15",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                          os.path.join(folder, "v360.mp4")], check=True)
    subprocess.run(run + ["-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                          "-c:a", "aac", os.path.join(folder, "a.m4a")], check=True)


class LoopSite:
    """/loopsite/watch/clip (a page no scanner of the program reads), its API
    document, and media addresses that hold for one request each."""

    def __init__(self, folder):
        self.folder = folder
        self.tokens = set()
        self.next_token = 1
        self.media_requests = 0
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, code, kind, body):
                self.send_response(code)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = self.path
                if path.startswith("/loopsite/watch/"):
                    self.send(200, "text/html", b"<html><head><title>A loopback video</title>"
                              b"</head><body><div id=player></div></body></html>")
                elif path == "/loopsite/api/clip":
                    self.send(200, "application/json", json.dumps(site.api()).encode())
                elif path.startswith("/loopsite/media/"):
                    site.media(self)
                else:
                    self.send(404, "text/plain", b"not here")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/loopsite/"

    def api(self):
        formats = []
        with self.lock:
            for fid, file, ext, vcodec, acodec, height in (
                    ("v360", "v360.mp4", "mp4", "avc1.64001e", "none", 360),
                    ("a-m4a", "a.m4a", "m4a", "none", "mp4a.40.2", 0)):
                token = str(self.next_token)
                self.next_token += 1
                self.tokens.add(f"{file}?token={token}")
                entry = {"id": fid, "file": file, "ext": ext, "vcodec": vcodec,
                         "acodec": acodec, "token": token,
                         "size": os.path.getsize(os.path.join(self.folder, file))}
                if height:
                    entry.update(width=640, height=height, fps=15)
                formats.append(entry)
        return {"title": TITLE, "duration": 3, "formats": formats}

    def media(self, handler):
        key = handler.path[len("/loopsite/media/"):]
        with self.lock:
            if key not in self.tokens:
                handler.send(403, "text/plain", b"this address has expired")
                return
            self.tokens.discard(key)
            self.media_requests += 1
        with open(os.path.join(self.folder, key.split("?")[0]), "rb") as f:
            body = f.read()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        for at in range(0, len(body), CHUNK_BYTES):
            handler.wfile.write(body[at:at + CHUNK_BYTES])
            handler.wfile.flush()
            time.sleep(CHUNK_DELAY_S)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def install_plugin():
    to = os.path.join(os.environ["XDG_CONFIG_HOME"], "yt-dlp", "plugins", "loopsite",
                      "yt_dlp_plugins", "extractor")
    os.makedirs(to)
    shutil.copy(PLUGIN, to)


def streams_of(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                            "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    return probe.stdout.split()


def main():
    program = sys.argv[1]
    if shutil.which("yt-dlp") is None:
        print("yt-dlp is not installed: nothing to drive")
        sys.exit(1)
    install_plugin()
    media_folder = os.path.join(os.environ["HOME"], "site")
    os.makedirs(media_folder)
    make_media(media_folder)
    site = LoopSite(media_folder)
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        address = site.base + "watch/clip"

        url_box = one(app, "combo box", "URL", LOAD_S)
        click(lambda: editable_in(url_box), "the address box")
        select_all()
        type_text(address)
        wait_for(lambda: text_of(editable_in(url_box)) == address, "the typed address", LOAD_S)

        # Get video with Shift held: the chooser lists the formats, the
        # default (the video joined with the sound) ticked, is added.
        pyatspi.Registry.generateKeyboardEvent(SHIFT_KEYCODE, None, pyatspi.KEY_PRESS)
        try:
            click(lambda: next(iter(named(app, "push button", "Get video")), None), "Get video")
        finally:
            pyatspi.Registry.generateKeyboardEvent(SHIFT_KEYCODE, None, pyatspi.KEY_RELEASE)
        chooser = wait_for(lambda: next((n for n in walk(app) if role(n) == "dialog"
                                         and name(n) == "Formats of this video"), None),
                           "the format chooser", LOAD_S)
        shown = wait_for(lambda: [name(n) or "" for n in walk(chooser)
                                  if any("(default)" in (name(m) or "") for m in walk(chooser))],
                         "the chooser's formats", LOAD_S)
        assert any(t.startswith("640x360") and t.endswith("(default)") for t in shown), shown
        assert "Sound only" in shown, shown
        table = one(app, "table", "FLV Downloads list", LOAD_S)
        assert table.queryTable().nRows == 0, "a row came before the choice"
        click(lambda: next(iter(named(chooser, "push button", "Add selected")), None),
              "Add selected")
        wait_for(lambda: not has_state(chooser, pyatspi.STATE_SHOWING), "the chooser to close",
                 LOAD_S)

        # The row downloads with its progress, size, speed and time left shown.
        wait_for(lambda: table.queryTable().nRows >= 1, "a row in the download list", LOAD_S)
        seen = {"progress": False, "status": False}

        def finished():
            row = row_text(table, 0)
            if row[3] not in ("", "0", "100"):
                seen["progress"] = True
            if any(" of " in s and "/s" in s for s in statuses(app) if "yt-dlp: " in s):
                seen["status"] = True
            return finished_row(table)
        number, url, size, progress, path = wait_for(finished, "the row to finish", LOAD_S)
        assert url == address, f"the row shows {url!r}"
        assert seen["progress"], "the row's progress was never seen between 0 and 100"
        assert seen["status"], "the status never showed yt-dlp's bytes and speed"
        assert os.path.basename(path) == "Road clip_ from a site.mp4", path
        assert sorted(streams_of(path)) == ["aac", "h264"], streams_of(path)
        assert size and size != "0", f"Size shows {size!r}"
        video_dir = os.path.dirname(os.path.dirname(path))
        assert sorted(os.listdir(os.path.dirname(path))) == [os.path.basename(path)], \
            os.listdir(os.path.dirname(path))

        # The merged file is on the conversion list and converts.
        click(lambda: next(iter(named(app, "push button", "Converter")), None), "Converter")
        conversion_list = one(app, "tree", "Conversion list", LOAD_S)
        wait_for(lambda: any(name(n) and "Road clip_ from a site" in name(n)
                             for n in walk(conversion_list)), "the clip on the conversion list",
                 LOAD_S)
        formats = one(app, "combo box", "Save as:", LOAD_S)
        choose_entry(formats, "MPEG 1")
        click(lambda: next(iter(named(app, "push button", "Convert")), None), "Convert")
        # The chooser stays in the tree, hidden: the dialog is the one on show.
        dialog = wait_for(lambda: next((n for n in walk(app) if role(n) == "dialog"
                                        and has_state(n, pyatspi.STATE_SHOWING)), None),
                          "the save dialog", LOAD_S)
        field = wait_for(lambda: next((n for n in walk(dialog) if role(n) in ("text", "entry")
                                       and has_state(n, pyatspi.STATE_FOCUSED)), None),
                         "the save dialog's name field", LOAD_S)
        select_all()
        type_text("site_road.mpg")
        wait_for(lambda: text_of(field) == "site_road.mpg", "the typed name", LOAD_S)
        press_key(XK_RETURN)
        output = os.path.join(video_dir, "site_road.mpg")
        wait_for(lambda: os.path.exists(output), "the output in the video folder", CONVERT_S)
        wait_for(lambda: "Conversion status: Done." in statuses(app), "Done.", CONVERT_S)
        assert 2.0 < duration_s(output) < 4.5, f"{output} lasts {duration_s(output)} s"
        assert site.media_requests == 2, f"{site.media_requests} media requests"

        screenshot()
        print("1 passed, 0 failed")
    finally:
        stop(proc)
        site.close()


if __name__ == "__main__":
    main()
