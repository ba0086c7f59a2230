"""The download toggle stops a download under way and starts it again: the
second request asks for the rest with a range, and the finished file is
whole and identical to the served one."""
import os
import re
import sys
import time

from atspi import start_program, find_app, named, one, stop, wait_for
from loopback_site import LoopbackSite, send_page
from video_road import (LOAD_S, XK_RETURN, click, editable_in, finished_row, press_key,
                        row_text, select_all, type_text)

# Starts as an MPEG transport stream does, so the program takes it for a video.
BODY = bytes(0x47 if i in (0, 188, 376) else (i * 7 + i // 251) % 256
             for i in range(2 * 1024 * 1024))
CHUNK = 8 * 1024
PAUSE_S = 0.05  # about 160 KiB/s: over ten seconds for the whole body


class RangeSite(LoopbackSite):
    """A watch page and a paced video that honours one "bytes=N-" range."""

    def __init__(self):
        self.ranges = []
        super().__init__(self.answer)

    def answer(self, handler):
        if handler.path != "/paced.mp4":
            send_page(handler, b"<!DOCTYPE html>\n<html><head><title>Paced clip</title></head>\n"
                      b"<body><a href=\"paced.mp4\">paced.mp4</a></body></html>\n")
            return
        match = re.fullmatch(r"bytes=(\d+)-", handler.headers.get("Range", ""))
        start = int(match.group(1)) if match else 0
        self.ranges.append(start)
        if match:
            handler.send_response(206)
            handler.send_header("Content-Range", f"bytes {start}-{len(BODY) - 1}/{len(BODY)}")
        else:
            handler.send_response(200)
        handler.send_header("Content-Type", "video/mp4")
        handler.send_header("Accept-Ranges", "bytes")
        handler.send_header("Content-Length", str(len(BODY) - start))
        handler.end_headers()
        try:
            for at in range(start, len(BODY), CHUNK):
                handler.wfile.write(BODY[at:at + CHUNK])
                handler.wfile.flush()
                time.sleep(PAUSE_S)
        except OSError:
            pass


def main():
    program = sys.argv[1]
    site = RangeSite()
    proc = start_program(program)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        url_box = one(app, "combo box", "URL", LOAD_S)
        click(lambda: editable_in(url_box), "the address box")
        select_all()
        type_text(site.base + "watch.html")
        press_key(XK_RETURN)
        wait_for(lambda: "/watch.html" in site.requests, "the browser to ask for the page", LOAD_S)
        click(lambda: next(iter(named(app, "push button", "Get video")), None), "Get video")

        table = one(app, "table", "FLV Downloads list", LOAD_S)
        wait_for(lambda: table.queryTable().nRows >= 1, "a row in the download list", LOAD_S)
        # A figure between 0 and 100 (a waiting row says "Queued").
        wait_for(lambda: row_text(table, 0)[3].isdigit() and row_text(table, 0)[3] not in ("0", "100"),
                 "the download under way", LOAD_S)
        click(lambda: next(iter(named(app, "push button", "Stop downloads")), None),
              "Stop downloads")
        one(app, "push button", "Start downloads", LOAD_S)
        stopped_at = row_text(table, 0)[3]
        assert stopped_at != "100", "the download ended before the toggle stopped it"

        click(lambda: next(iter(named(app, "push button", "Start downloads")), None),
              "Start downloads")
        path = wait_for(lambda: finished_row(table), "the row to finish", LOAD_S)[4]
        with open(path, "rb") as f:
            assert f.read() == BODY, "the finished file differs from the served one"
        assert len(site.ranges) >= 2 and site.ranges[-1] > 0, \
            f"the second request did not resume: {site.ranges}"
        print(f"1 passed, 0 failed (stopped at {stopped_at} %, resumed from {site.ranges[-1]})")
    finally:
        stop(proc)
        site.close()


if __name__ == "__main__":
    main()
