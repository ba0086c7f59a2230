"""Finding and driving the real program through the accessibility bus. Every
wait polls with a deadline; nothing sleeps a fixed time for an effect.

Objects come and go while a script looks (a dialog closes, a list is filled
anew): a call on one that has left the bus fails with "No such object path".
Walking skips such an object, a wait looks again, and an action on one is
retried on a fresh lookup, since an object that is gone ran no action. Any
other error still fails the script."""
import os
import subprocess
import time

import pyatspi
from gi.repository import GLib

# What the bus and the library say of an object that is no longer there.
_VANISHED = ("No such object path", "UnknownObject", "no longer exists", "defunct",
             "ServiceUnknown", "The name is not activatable",
             # the bus name of a program that has just ended
             "was not provided by any .service files")


def vanished(error):
    """True when the error says an object left the bus while it was used."""
    return isinstance(error, GLib.GError) and any(s in str(error) for s in _VANISHED)


def _or_none(call):
    try:
        return call()
    except GLib.GError as error:
        if vanished(error):
            return None
        raise


def role(node):
    """The node's role name; None when it has left the bus."""
    return None if node is None else _or_none(node.getRoleName)


def name(node):
    """The node's name; None when it has left the bus."""
    return None if node is None else _or_none(lambda: node.name)


def has_state(node, state):
    """Whether the node is in the state; False when it has left the bus."""
    states = None if node is None else _or_none(node.getState)
    return states is not None and states.contains(state)


def find_app(app_name, timeout_s=60):
    def found():
        desktop = pyatspi.Registry.getDesktop(0)
        return next((app for app in children(desktop) if name(app) == app_name), None)
    return wait_for(found, f"application {app_name!r} on the accessibility bus", timeout_s)


def children(node):
    """The node's children that are still there."""
    count = _or_none(lambda: node.childCount) or 0
    for i in range(count):
        child = _or_none(lambda: node.getChildAtIndex(i))
        if child is not None:
            yield child


def walk(node, depth=0):
    """The node and everything below it, leaving out what leaves the bus meanwhile."""
    if node is None or depth > 60:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def wait_for(pred, what, timeout_s=30):
    """Polls pred until it returns something true. An object that leaves the bus
    while pred looks counts as not yet."""
    deadline = time.monotonic() + timeout_s
    while True:
        try:
            value = pred()
        except GLib.GError as error:
            if not vanished(error):
                raise
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def named(root, role_name, node_name):
    return [n for n in walk(root) if role(n) == role_name and name(n) == node_name]


def one(root, role_name, node_name, timeout_s=30):
    return wait_for(lambda: next(iter(named(root, role_name, node_name)), None),
                    f"{role_name} {node_name!r}", timeout_s)


def do_action(node, action_name):
    """Runs the named action and returns how long the call took, in seconds."""
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == action_name:
            started = time.monotonic()
            action.doAction(i)
            return time.monotonic() - started
    raise AssertionError(f"{node.name!r} has no action {action_name!r}")


def act(find, action_name, what, timeout_s=30):
    """Runs the action of the node find() returns, looking it up again while
    the one found leaves the bus before the action reaches it. Returns how long
    the call took, in seconds."""
    deadline = time.monotonic() + timeout_s
    while True:
        node = wait_for(find, what, max(0.0, deadline - time.monotonic()))
        try:
            return do_action(node, action_name)
        except GLib.GError as error:
            if not vanished(error) or time.monotonic() >= deadline:
                raise


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def start_program(program, env=None, args=()):
    """Starts the program under test as the user would (args on its command
    line), with its output kept off the test's log; stop() ends it."""
    return subprocess.Popen([program, *args], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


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
