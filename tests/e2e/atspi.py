"""Finding and driving the real program through the accessibility bus. Every
wait polls with a deadline; nothing sleeps a fixed time for an effect."""
import os
import subprocess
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
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def named(root, role, name):
    return [n for n in walk(root) if n.getRoleName() == role and n.name == name]


def one(root, role, name, timeout_s=30):
    return wait_for(lambda: next(iter(named(root, role, name)), None), f"{role} {name!r}",
                    timeout_s)


def do_action(node, action_name):
    """Runs the named action and returns how long the call took, in seconds."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == action_name:
            started = time.monotonic()
            action.doAction(i)
            return time.monotonic() - started
    raise AssertionError(f"{node.name!r} has no action {action_name!r}")


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def stop(*processes):
    """Ends the processes a script started, politely first."""
    for process in processes:
        if process is None:
            continue
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


def screenshot():
    shot = os.environ.get("CH_SCREENSHOT")
    if shot:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i",
                        os.environ["DISPLAY"], "-frames:v", "1", shot], check=False)
