"""The timing behind bench/handover.sh: a running program, then rounds of a
second start with a page's address, timed from the second start until the
page's row is in the running window's list; beside it, the same kind of page
put into the address box and Get video pressed in the window (through the
accessibility bus), timed from the press until its row is there."""
import os
import subprocess
import sys
import time

from atspi import act, find_app, named, one, stop, wait_for
from loopback_site import LoopbackSite, send_page
from video_road import LOAD_S, editable_in

ROUNDS = 7
BODY = bytes(0x47 if i in (0, 188, 376) else i % 251 for i in range(16 * 1024))


def answer(handler):
    if handler.path.endswith(".mp4"):
        handler.send_response(200)
        handler.send_header("Content-Type", "video/mp4")
        handler.send_header("Content-Length", str(len(BODY)))
        handler.end_headers()
        handler.wfile.write(BODY)
        return
    clip = handler.path.strip("/").replace(".html", ".mp4")
    send_page(handler, f"<html><body><a href=\"/{clip}\">{clip}</a></body></html>".encode())


def rows(table):
    return table.queryTable().nRows


def until_row(table, before):
    while rows(table) <= before:
        time.sleep(0.001)
    return time.monotonic()


def main():
    program = sys.argv[1]
    site = LoopbackSite(answer)
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        table = one(app, "table", "FLV Downloads list", LOAD_S)
        box = editable_in(one(app, "combo box", "URL", LOAD_S))
        handover, exits, pressed = [], [], []
        for n in range(ROUNDS):
            before = rows(table)
            started = time.monotonic()
            subprocess.run([program, f"{site.base}h{n}.html"], check=True, timeout=LOAD_S,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            exits.append(time.monotonic() - started)
            handover.append(until_row(table, before) - started)

            before = rows(table)
            box.queryEditableText().setTextContents(f"{site.base}p{n}.html")
            started = time.monotonic()
            act(lambda: next(iter(named(app, "push button", "Get video")), None), "Press",
                "Get video")
            pressed.append(until_row(table, before) - started)
        ms = lambda values: sorted(v * 1000 for v in values)
        h, e, p = ms(handover), ms(exits), ms(pressed)
        print(f"download.handover_ms: {h[len(h) // 2]:.0f} [median of {ROUNDS}; best {h[0]:.0f}, "
              f"worst {h[-1]:.0f}; the second start ends after {e[len(e) // 2]:.0f}; "
              f"Get video pressed in the window: {p[len(p) // 2]:.0f}] (< 300)")
    finally:
        stop(proc)
        site.close()


if __name__ == "__main__":
    main()
