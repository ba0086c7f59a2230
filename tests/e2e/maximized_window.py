"""Starts clipharbor under openbox and checks that its main window really
opens maximized (the window manager's state and the size on the screen, not
the program's own flag) and carries the program's icon."""
import re
import subprocess
import sys

from atspi import start_program, stop, wait_for


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout


def screen_size():
    m = re.search(r"dimensions:\s+(\d+)x(\d+)", x("xdpyinfo"))
    return int(m.group(1)), int(m.group(2))


def window_named(name):
    for line in x("xwininfo", "-root", "-tree").splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*?)":', line)
        if m and m.group(2) == name:
            return m.group(1)
    return None


def geometry(window):
    info = x("xwininfo", "-id", window)
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    return width, height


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
        width, height = screen_size()

        def maximized():
            state = x("xprop", "-id", window, "_NET_WM_STATE")
            w, h = geometry(window)
            return ("_NET_WM_STATE_MAXIMIZED_VERT" in state
                    and "_NET_WM_STATE_MAXIMIZED_HORZ" in state
                    and w == width and h >= height - 80)

        wait_for(maximized, f"the window to fill the {width}x{height} screen "
                            f"(now {geometry(window)}, "
                            f"{x('xprop', '-id', window, '_NET_WM_STATE').strip()})")
        icon = x("xprop", "-id", window, "_NET_WM_ICON")
        assert "Icon (" in icon or re.search(r"= \d+, \d+", icon), icon[:200]
        print("1 passed, 0 failed")
    finally:
        stop(proc, wm)


if __name__ == "__main__":
    main()
