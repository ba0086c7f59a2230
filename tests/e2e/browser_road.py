"""The Browser page through the real program, with real keyboard and mouse
events: Ctrl+L and a typed address open a site's index, a click on its link
opens a page with two videos and the address box follows; "Get video" lists
both with the best ticked, the user ticks the other too and adds both; the
page fetch and the downloads name themselves as the web view does; Alt+Left
goes back and the box follows; Alt+D and F6 select the box's text; Ctrl+Q
quits."""
import os
import sys

import pyatspi

from atspi import start_program, find_app, has_state, name, named, one, role, stop, text_of, wait_for, walk
from loopback_site import LoopbackSite, send_page

LOAD_S = 120
XK_RETURN = 0xFF0D
XK_LEFT = 0xFF51
XK_DOWN = 0xFF54
XK_SPACE = 0x0020
XK_F6 = 0xFFC3
CONTROL_KEYCODE = 37
ALT_KEYCODE = 64

INDEX = (b"<!DOCTYPE html><html><head><title>Index</title></head><body style='margin:0'>"
         b"<a href='/videos.html' style='display:block;font-size:40px;padding:60px'>"
         b"Two videos</a></body></html>")
VIDEOS = (b"<!DOCTYPE html><html><head><title>Two videos</title></head><body>"
          b"<video src='/first.webm'></video><video src='/second.mp4'></video></body></html>")


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    assert box.width > 0 and box.height > 0, f"{name(node)!r} has no place on the screen"
    return box.x + box.width // 2, box.y + box.height // 2


def click_at(x, y):
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")


def click(find, what):
    def attempt():
        node = find()
        if node is None or not has_state(node, pyatspi.STATE_SHOWING):
            return False
        click_at(*centre(node))
        return True
    wait_for(attempt, what)


def press_key(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def chord(modifier_keycode, press):
    """press() with the modifier held down."""
    pyatspi.Registry.generateKeyboardEvent(modifier_keycode, None, pyatspi.KEY_PRESS)
    try:
        press()
    finally:
        pyatspi.Registry.generateKeyboardEvent(modifier_keycode, None, pyatspi.KEY_RELEASE)


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def editable_in(node):
    return next((n for n in walk(node) if role(n) in ("text", "entry")), node)


def main():
    program = sys.argv[1]
    agents = []  # (path, User-Agent) of every GET

    def answer(handler):
        agents.append((handler.path, handler.headers.get("User-Agent", "")))
        if handler.path == "/videos.html":
            send_page(handler, VIDEOS)
        elif handler.path in ("/first.webm", "/second.mp4"):
            body = b"\x1aE\xdf\xa3" + bytes(2000)
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
        else:
            send_page(handler, INDEX)

    site = LoopbackSite(answer)
    proc = start_program(program)
    try:
        app = find_app(os.path.basename(program), LOAD_S)
        one(app, "frame", "Clipharbor_HD", LOAD_S)
        url_box = one(app, "combo box", "URL", LOAD_S)
        box = editable_in(url_box)

        # A click on the web page gives the window the keyboard; Ctrl+L then
        # puts the focus in the box, its text (the hint) selected, so typing
        # replaces it.
        view = wait_for(lambda: next((n for n in walk(app) if name(n) == "Web page"
                                      and has_state(n, pyatspi.STATE_SHOWING)), None),
                        "the web view", LOAD_S)
        click(lambda: view, "the web view")
        focused = lambda: has_state(box, pyatspi.STATE_FOCUSED) or has_state(
            url_box, pyatspi.STATE_FOCUSED)
        wait_for(lambda: not focused(), "the focus off the box", LOAD_S)
        chord(CONTROL_KEYCODE, lambda: type_text("l"))
        wait_for(focused, "the focus in the address box", LOAD_S)
        type_text(site.base)
        wait_for(lambda: text_of(box) == site.base, "the typed address alone in the box", LOAD_S)
        press_key(XK_RETURN)
        wait_for(lambda: any(p == "/" for p, _ in agents), "the browser to ask for the index",
                 LOAD_S)
        view_agent = next(a for p, a in agents if p == "/")

        # A click on the index's link: the box follows to the video page.
        videos = site.base + "videos.html"
        extents = view.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

        def follow_link():
            if text_of(box) == videos:
                return True
            click_at(extents.x + 150, extents.y + 80)
            return wait_for(lambda: text_of(box) == videos or None, "the video page", 5) \
                if any(p == "/videos.html" for p, _ in agents) else False
        try:
            wait_for(follow_link, "the link to open the video page", LOAD_S)
        except AssertionError:
            raise AssertionError(f"the box shows {text_of(box)!r}; requests {agents}")

        # Get video: one list of both, the first (the best of equals) ticked.
        click(lambda: next(iter(named(app, "push button", "Get video")), None), "Get video")
        dialog = wait_for(lambda: next((n for n in walk(app) if role(n) == "dialog"
                                        and name(n) == "Videos on this page"), None),
                          "the list of the page's videos", LOAD_S)
        add = one(dialog, "push button", "Add selected", LOAD_S)
        items = wait_for(lambda: [n for n in walk(dialog) if role(n) in ("table cell", "list item",
                                                                          "tree item")
                                  and name(n) in ("second.mp4", "first.webm")] or None,
                         "the entries", LOAD_S)
        assert [name(n) for n in items] == ["first.webm", "second.mp4"], [name(n) for n in items]
        # Down to the second entry, Space ticks it too.
        wait_for(lambda: any(has_state(n, pyatspi.STATE_FOCUSED) for n in walk(dialog)),
                 "the focus in the list", LOAD_S)
        press_key(XK_DOWN)
        press_key(XK_SPACE)
        wait_for(lambda: sum(1 for n in walk(dialog) if role(n) in ("table cell", "tree item",
                                                                     "list item", "check box")
                             and has_state(n, pyatspi.STATE_CHECKED)) >= 2,
                 "both entries ticked", LOAD_S)
        click(lambda: add, "Add selected")
        table = one(app, "table", "FLV Downloads list", LOAD_S)
        wait_for(lambda: table.queryTable().nRows == 2, "two rows in the download list", LOAD_S)
        wait_for(lambda: {"/first.webm", "/second.mp4"} <= {p for p, _ in agents},
                 "both downloads", LOAD_S)

        # The page fetch and the downloads sent the web view's User-Agent.
        fetches = [a for p, a in agents if p == "/videos.html"]
        assert len(fetches) >= 2, agents  # the view's load and "Get video"'s fetch
        assert "Firefox/2.0" not in view_agent, view_agent
        for path in ("/videos.html", "/first.webm", "/second.mp4"):
            assert all(a == view_agent for p, a in agents if p == path), (path, agents)

        # Alt+Left from the web page goes back to the index; the box follows.
        click_at(extents.x + extents.width // 2, extents.y + extents.height - 20)
        chord(ALT_KEYCODE, lambda: press_key(XK_LEFT))
        wait_for(lambda: text_of(box) == site.base, "the box to follow Back", LOAD_S)

        # Alt+D from the web page: the box again, its text selected.
        click_at(extents.x + extents.width // 2, extents.y + extents.height - 20)
        wait_for(lambda: not focused(), "the focus in the page", LOAD_S)
        chord(ALT_KEYCODE, lambda: type_text("d"))
        wait_for(focused, "Alt+D to focus the box", LOAD_S)
        type_text("x")
        wait_for(lambda: text_of(box) == "x", "the selected text replaced", LOAD_S)
        # F6 likewise.
        click_at(extents.x + extents.width // 2, extents.y + extents.height - 20)
        wait_for(lambda: not focused(), "the focus in the page again", LOAD_S)
        press_key(XK_F6)
        wait_for(focused, "F6 to focus the box", LOAD_S)
        type_text("y")
        wait_for(lambda: text_of(box) == "y", "the selected text replaced again", LOAD_S)

        # Ctrl+Q quits through the window's close.
        chord(CONTROL_KEYCODE, lambda: type_text("q"))

        # Downloads still running ask once before the quit; "Yes" answers.
        def quit_or_answer():
            if proc.poll() is not None:
                return True
            yes = [n for n in named(app, "push button", "Yes")
                   if has_state(n, pyatspi.STATE_SHOWING)]
            if yes:
                click(lambda: yes[0], "the question's Yes")
            return None
        wait_for(quit_or_answer, "the program to quit", LOAD_S)
        assert proc.returncode == 0, proc.returncode
        print("1 passed, 0 failed")
    finally:
        stop(proc)
        site.close()


if __name__ == "__main__":
    main()
