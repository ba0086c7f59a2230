"""Starts clipharbor under openbox on a 1366x768 screen, takes the window out
of its maximized state the way the window manager's button does, and checks
that the restored window, frame included, lies on the screen."""
import ctypes
import ctypes.util
import re
import subprocess
import sys

from atspi import start_program, stop, wait_for
from maximized_window import geometry, screen_size, window_named, x

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_AND_REDIRECT = (1 << 19) | (1 << 20)
NET_WM_STATE_REMOVE = 0


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def unmaximize(window):
    """Asks the window manager, as a pager or the title bar's button does."""
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    assert display, "cannot open the display"
    atom = lambda n: xlib.XInternAtom(display, n, 0)
    event = Event()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = int(window, 16)
    event.xclient.message_type = atom(b"_NET_WM_STATE")
    event.xclient.format = 32
    event.xclient.data[0] = NET_WM_STATE_REMOVE
    event.xclient.data[1] = atom(b"_NET_WM_STATE_MAXIMIZED_VERT")
    event.xclient.data[2] = atom(b"_NET_WM_STATE_MAXIMIZED_HORZ")
    event.xclient.data[3] = 1
    xlib.XSendEvent(display, xlib.XDefaultRootWindow(display), 0,
                    SUBSTRUCTURE_NOTIFY_AND_REDIRECT, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def placed(window):
    """The client area's top left corner and size, and the frame's extents."""
    info = x("xwininfo", "-id", window)
    left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    top = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    width, height = geometry(window)
    extents = re.findall(r"\d+", x("xprop", "-id", window, "_NET_FRAME_EXTENTS").split("=")[-1])
    frame = [int(e) for e in extents] if len(extents) == 4 else [0, 0, 0, 0]
    return left, top, width, height, frame


def main():
    program = sys.argv[1]
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    proc = None
    try:
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in x("xprop", "-root",
                                                                  "_NET_SUPPORTING_WM_CHECK"),
                 "openbox to manage the screen")
        proc = start_program(program)
        window = wait_for(lambda: window_named("Clipharbor_HD"), "the main window", 60)
        state = lambda: x("xprop", "-id", window, "_NET_WM_STATE")
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in state(), "the window maximized", 60)
        unmaximize(window)
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED" not in state(), "the window restored", 60)
        screen_width, screen_height = screen_size()

        def on_screen():
            left, top, width, height, (f_left, f_right, f_top, f_bottom) = placed(window)
            return (left - f_left >= 0 and top - f_top >= 0
                    and left + width + f_right <= screen_width
                    and top + height + f_bottom <= screen_height)
        wait_for(on_screen, f"the restored window on the {screen_width}x{screen_height} screen "
                            f"(now {placed(window)})", 30)
        print("1 passed, 0 failed")
    finally:
        stop(proc, wm)


if __name__ == "__main__":
    main()
