"""Closing the window while a slow download runs asks once whether to quit;
"Yes" ends the program at once and leaves the partial file only as a ".part"
(with its resume note), never under the final name. The window is closed the
way a window manager closes it: a WM_DELETE_WINDOW message."""
import ctypes
import os
import subprocess
import sys
import time

from atspi import start_program, find_app, named, one, stop, wait_for
from loopback_site import LoopbackSite, send_page
from video_road import LOAD_S, XK_RETURN, click, editable_in, press_key, select_all, type_text

# The program's close must not wait for the transfer; this only stands clear
# of a loaded machine's delays.
ENDS_WITHIN_S = 15


def answer_slowly(handler):
    """A watch page whose video arrives a kilobyte at a time, far from its end."""
    if not handler.path.endswith(".mp4"):
        send_page(handler, b"<!DOCTYPE html>\n<html><head><title>Slow clip</title></head>\n"
                  b"<body><video src=\"slow.mp4\"></video></body></html>\n")
        return
    handler.send_response(200)
    handler.send_header("Content-Type", "video/mp4")
    handler.send_header("Content-Length", str(64 * 1024 * 1024))
    handler.end_headers()
    try:
        while True:
            handler.wfile.write(b"\0" * 1024)
            handler.wfile.flush()
            time.sleep(0.1)
    except OSError:
        return


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def window_named(title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          check=True).stdout
    for line in tree.splitlines():
        if f'"{title}"' in line:
            return int(line.split()[0], 16)
    return None


def ask_window_to_close(window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.send_event = 1
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def main():
    program = sys.argv[1]
    site = LoopbackSite(answer_slowly)
    proc = start_program(program)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        url_box = one(app, "combo box", "URL", LOAD_S)
        address = site.base + "watch.html"
        click(lambda: editable_in(url_box), "the address box")
        select_all()
        type_text(address)
        press_key(XK_RETURN)
        wait_for(lambda: "/watch.html" in site.requests, "the browser to ask for the page", LOAD_S)
        click(lambda: next(iter(named(app, "push button", "Get video")), None), "Get video")

        home = os.environ["HOME"]

        def parts():
            found = []
            for folder, _, files in os.walk(home):
                found += [os.path.join(folder, f) for f in files if f.endswith(".part")]
            return found
        wait_for(lambda: any(os.path.getsize(p) > 0 for p in parts()),
                 "the download under way", LOAD_S)
        part = parts()[0]
        folder = os.path.dirname(part)

        window = wait_for(lambda: window_named("Clipharbor_HD"), "the main window", LOAD_S)
        ask_window_to_close(window)
        # One question while the download runs; its "Yes" quits.
        one(app, "label", "1 download is running; it will continue next time. Quit?", LOAD_S)
        click(lambda: next(iter(named(app, "push button", "Yes")), None), "the question's Yes")
        asked = time.monotonic()
        try:
            proc.wait(timeout=ENDS_WITHIN_S)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still runs {ENDS_WITHIN_S} s after the answer")
        took = time.monotonic() - asked
        assert proc.returncode == 0, f"the program ended with {proc.returncode}"

        left = sorted(os.listdir(folder))
        assert os.path.basename(part) in left, left
        assert all(f.endswith(".part") or f.endswith(".part.info") for f in left), left
        print(f"1 passed, 0 failed (ended {took:.2f} s after the answer)")
    finally:
        stop(proc)
        site.close()


if __name__ == "__main__":
    main()
