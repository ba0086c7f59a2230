"""The accessibility helpers against objects that leave the bus while a script
looks: a dialog closing under a walk, a list filled anew under an action. The
nodes stand in for the bus's objects and fail as they do."""
import unittest

from gi.repository import GLib

import atspi

GONE = "GDBus.Error:org.freedesktop.DBus.Error.UnknownObject: No such object path '/a/7'"


def gone():
    return GLib.GError(GONE)


class Node:
    def __init__(self, role, name, kids=(), gone_after=None, action=None):
        self.role, self._name, self.kids = role, name, list(kids)
        self.calls = 0
        self.gone_after = gone_after  # calls answered before it leaves the bus
        self.pressed = 0
        self.action = action

    def _touch(self):
        self.calls += 1
        if self.gone_after is not None and self.calls > self.gone_after:
            raise gone()

    @property
    def childCount(self):
        self._touch()
        return len(self.kids)

    def getChildAtIndex(self, i):
        self._touch()
        return self.kids[i]

    def getRoleName(self):
        self._touch()
        return self.role

    @property
    def name(self):
        self._touch()
        return self._name

    def queryAction(self):
        self._touch()
        node = self

        class Action:
            nActions = 1

            def getName(self, i):
                return "Press"

            def doAction(self, i):
                node._touch()
                node.pressed += 1
        return Action()


class VanishingObjects(unittest.TestCase):
    def test_a_walk_skips_what_leaves_the_bus_and_finds_the_rest(self):
        closing = Node("dialog", "Folder", [Node("push button", "Cancel")], gone_after=0)
        ok = Node("push button", "OK")
        app = Node("application", "clipharbor", [closing, ok])
        self.assertEqual(atspi.named(app, "push button", "OK"), [ok])
        self.assertEqual(atspi.named(app, "push button", "Cancel"), [])

    def test_a_wait_looks_again_until_the_object_is_there(self):
        answers = iter([gone(), gone(), "found"])

        def look():
            answer = next(answers)
            if isinstance(answer, Exception):
                raise answer
            return answer
        self.assertEqual(atspi.wait_for(look, "the object", 5), "found")

    def test_an_action_on_a_vanished_object_runs_on_a_fresh_lookup(self):
        stale = Node("push button", "OK", gone_after=1)  # gone when the press reaches it
        fresh = Node("push button", "OK")
        found = iter([stale, fresh])
        atspi.act(lambda: next(found), "Press", "the OK button", 5)
        self.assertEqual((stale.pressed, fresh.pressed), (0, 1))

    def test_other_errors_still_fail(self):
        def broken():
            raise GLib.GError("GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: no")
        with self.assertRaises(GLib.GError):
            atspi.wait_for(broken, "anything", 5)
        with self.assertRaises(AssertionError):
            atspi.wait_for(lambda: None, "nothing", 0.2)


if __name__ == "__main__":
    unittest.main()
