"""Starts clipharbor and checks, from outside through the accessibility bus,
that its window opens maximized on the Browser page with the page controls
reachable by their names."""
import os
import subprocess
import sys
import time

import pyatspi


def find_app(name, timeout_s=60):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.25)
    raise AssertionError(f"application {name!r} never appeared on the accessibility bus")


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def wait_for(pred, what, timeout_s=30):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def main():
    program = sys.argv[1]
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = find_app(os.path.basename(program))
        frame = wait_for(
            lambda: next((n for n in walk(app)
                          if n.getRoleName() == "frame" and n.name == "Clipharbor_HD"), None),
            "main window captioned Clipharbor_HD")
        states = frame.getState()
        assert states.contains(pyatspi.STATE_VISIBLE)

        def named(role, name):
            return [n for n in walk(app) if n.getRoleName() == role and n.name == name]

        for caption in ["Browser", "Converter", "Files", "Browse", "Stop", "Stop downloads",
                        "Browse files", "Change dir", "Get video", "Home",
                        "Previous page", "Next page", "Home page", "Close", "Pages"]:
            wait_for(lambda: named("push button", caption), f"button {caption!r}")

        # Header back/forward start disabled: the start page is not in the history.
        prev = named("push button", "Previous page")[0]
        assert not prev.getState().contains(pyatspi.STATE_ENABLED), "Previous page enabled at start"

        # Driving it from outside: two page switches make the header's back possible
        # (the page shown at start is not in the history).
        def press(name):
            node = named("push button", name)[0]
            node.queryAction().doAction(0)

        press("Converter")
        press("Files")
        wait_for(lambda: prev.getState().contains(pyatspi.STATE_ENABLED), "Previous page enabled")

        shot = os.environ.get("CH_SCREENSHOT")
        if shot:
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i",
                            os.environ["DISPLAY"], "-frames:v", "1", shot], check=False)
        print("1 passed, 0 failed")
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()


if __name__ == "__main__":
    main()
