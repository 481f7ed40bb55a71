#!/usr/bin/python3
"""A screen reader's cost per key in the real program, read through AT-SPI as a braille display's
reader does: after each key it asks for the caret's offset and the caret's line. Keys go through
the X server's XTest extension, as a keyboard's would. Prints one figure a line, `key value`.

usage: screen_reader.py APPLICATION_NAME LABEL KEYS
"""
import ctypes
import statistics
import sys
import time

import pyatspi

# A line answer longer than this (characters, as AT-SPI counts) is not bounded.
LINE_LIMIT = 8192


class Keyboard:
    """Key presses through XTest on the display in $DISPLAY."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [
            ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open the X display")

    def _code(self, name):
        return self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))

    def press(self, *names):
        """Presses the keys in order and lets them go in reverse, as a chord."""
        codes = [self._code(name) for name in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)


def find_editor(name, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                editor = find_role(app, ("text", "entry", "document text"))
                if editor is not None:
                    return editor
        time.sleep(0.2)
    sys.exit(f"no editor of {name!r} on the accessibility bus")


def find_role(node, roles, depth=0):
    if node.getRoleName() in roles:
        return node
    if depth > 12:
        return None
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        found = child is not None and find_role(child, roles, depth + 1)
        if found:
            return found
    return None


def wait_caret(text, wanted, seconds):
    deadline = time.monotonic() + seconds
    while text.caretOffset != wanted:
        if time.monotonic() > deadline:
            sys.exit(f"the caret is at {text.caretOffset}, not at {wanted}")


def main():
    name, label, keys = sys.argv[1], sys.argv[2], int(sys.argv[3])
    # Events are sent only to a bus where someone listens; a reader listens to these.
    pyatspi.Registry.registerEventListener(lambda event: None, "object:text-caret-moved",
                                           "object:text-changed", "focus:")
    editor = find_editor(name)
    text = editor.queryText()
    keyboard = Keyboard()
    keyboard.press("Control_L", "End")
    wait_caret(text, text.characterCount, 60)

    times, sizes = [], []
    for _ in range(keys):
        caret = text.caretOffset
        start = time.perf_counter()
        keyboard.press("x")
        # The program answers between events: until it has taken the key, the old caret.
        while text.caretOffset != caret + 1:
            if time.perf_counter() - start > 30:
                sys.exit("the typed key never moved the caret")
        line, line_start, line_end = text.getTextAtOffset(
            caret + 1, pyatspi.TEXT_BOUNDARY_LINE_START)
        times.append((time.perf_counter() - start) * 1000)
        # Offsets count characters (code points), as Python's strings do.
        units = len(line)
        sizes.append(units)
        if not line_start <= caret + 1 <= line_end or units != line_end - line_start:
            sys.exit(f"the caret's line {line_start}-{line_end} ({units} characters) does not "
                     f"hold the caret at {caret + 1}")
    print(f"{label}_key_median_ms {statistics.median(times):.3f}")
    print(f"{label}_key_worst_ms {max(times):.3f}")
    print(f"{label}_line_units {max(sizes)}")
    if max(sizes) > LINE_LIMIT:
        sys.exit(f"the caret's line came as {max(sizes)} units")


if __name__ == "__main__":
    main()
