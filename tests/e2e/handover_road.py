"""A page handed over from outside: the program started with an address on
its command line puts that page's video into the download list; a second
start with another address hands it to the running window and ends at once,
and that page's video arrives in the same list; the second start opens no
window of its own."""
import os
import subprocess
import sys
import time

from atspi import children, find_app, name, one, role, start_program, stop, wait_for
from loopback_site import LoopbackSite, send_page
from video_road import LOAD_S, row_text

# Starts as an MPEG transport stream does, so the program takes it for a video.
BODY = bytes(0x47 if i in (0, 188, 376) else i % 251 for i in range(64 * 1024))


def answer(handler):
    if handler.path.endswith(".mp4"):
        handler.send_response(200)
        handler.send_header("Content-Type", "video/mp4")
        handler.send_header("Content-Length", str(len(BODY)))
        handler.end_headers()
        handler.wfile.write(BODY)
        return
    clip = handler.path.strip("/").replace(".html", ".mp4")
    send_page(handler, f"<!DOCTYPE html>\n<html><head><title>{clip}</title></head>\n"
              f"<body><a href=\"/{clip}\">{clip}</a></body></html>\n".encode())


def addresses_in(table):
    return [row_text(table, r)[1] for r in range(table.queryTable().nRows)]


def main():
    program = sys.argv[1]
    site = LoopbackSite(answer)
    first = start_program(program, args=[site.base + "first.html"])
    second = None
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        table = one(app, "table", "FLV Downloads list", LOAD_S)
        wait_for(lambda: any(a.endswith("/first.mp4") for a in addresses_in(table)),
                 "the command line's page in the list", LOAD_S)

        started = time.monotonic()
        second = subprocess.run([program, site.base + "second.html"], timeout=LOAD_S,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        exited_s = time.monotonic() - started
        assert second.returncode == 0, f"the second start ended with {second.returncode}"
        wait_for(lambda: any(a.endswith("/second.mp4") for a in addresses_in(table)),
                 "the handed-over page in the running window's list", LOAD_S)
        assert first.poll() is None, "the first program ended"
        frames = [c for c in children(app) if role(c) == "frame" and name(c) == "Clipharbor_HD"]
        assert len(frames) == 1, f"{len(frames)} windows"
        assert "/second.html" in site.requests, site.requests
        print(f"1 passed, 0 failed (the second start ended after {exited_s:.2f} s)")
    finally:
        stop(first)
        site.close()


if __name__ == "__main__":
    main()
