#!/usr/bin/python3
"""A screen reader's cost per key in the real program, read through AT-SPI as a braille display's
reader does: after each key it asks for the caret's offset and the caret's line. Then, for
WHOLE_KEYS more keys, it asks for the whole text twice after each, as Orca 43 does (its
autocompletion check and braille), and measures each answer at the client and in the program's
own processor time. Keys go through the X server's XTest extension, as a keyboard's would. Prints
one figure a line, `key value`.

usage: screen_reader.py APPLICATION_NAME LABEL KEYS WHOLE_KEYS PROGRAM_PID
"""
import ctypes
import glob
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


def go_to_end(keyboard, text, seconds=300):
    """Ctrl+End, pressed again while the caret has not arrived: a big file may still be loading
    when the window shows, and a key pressed meanwhile goes to an empty text."""
    deadline = time.monotonic() + seconds
    while True:
        keyboard.press("Control_L", "End")
        try:
            wait_caret(text, text.characterCount, 5)
            return
        except SystemExit:
            if time.monotonic() > deadline:
                raise


def program_cpu_ms(pid):
    """The processor time of every thread of the process so far, from the scheduler's own
    nanosecond counts (the bus runs in a thread of its own)."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as stat:
                total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e6


def type_key(keyboard, text):
    caret = text.caretOffset
    start = time.perf_counter()
    keyboard.press("x")
    while text.caretOffset != caret + 1:
        if time.perf_counter() - start > 60:
            sys.exit("the typed key never moved the caret")


def whole_text(keyboard, text, label, keys, pid):
    """Keys each followed by two whole-text requests; checks that each answer is the whole text
    with every typed key at its end."""
    first, second, program = [], [], []
    typed = 0
    for _ in range(keys):
        type_key(keyboard, text)
        typed += 1
        for round_times in (first, second):
            cpu = program_cpu_ms(pid)
            start = time.perf_counter()
            whole = text.getText(0, -1)
            round_times.append((time.perf_counter() - start) * 1000)
            program.append(program_cpu_ms(pid) - cpu)
            count = text.characterCount
            if len(whole) != count or not whole.endswith("x" * typed):
                sys.exit(f"the whole text came as {len(whole)} characters ending "
                         f"{whole[-typed - 8:]!r}, the text has {count}")
    print(f"{label}_whole_first_median_ms {statistics.median(first):.3f}")
    print(f"{label}_whole_second_median_ms {statistics.median(second):.3f}")
    print(f"{label}_whole_worst_ms {max(first + second):.3f}")
    print(f"{label}_whole_program_cpu_median_ms {statistics.median(program):.3f}")
    print(f"{label}_whole_program_cpu_worst_ms {max(program):.3f}")


def main():
    name, label, keys = sys.argv[1], sys.argv[2], int(sys.argv[3])
    whole_keys, pid = int(sys.argv[4]), int(sys.argv[5])
    # With the AT-SPI library's own limit a whole-text answer on 10 MiB failed under load ("Did not
    # receive a reply"); it is measured, not dropped.
    pyatspi.setTimeout(120000, 120000)
    # Events are sent only to a bus where someone listens; a reader listens to these.
    pyatspi.Registry.registerEventListener(lambda event: None, "object:text-caret-moved",
                                           "object:text-changed", "focus:")
    editor = find_editor(name)
    text = editor.queryText()
    keyboard = Keyboard()
    go_to_end(keyboard, text)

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
    go_to_end(keyboard, text)
    whole_text(keyboard, text, label, whole_keys, pid)


if __name__ == "__main__":
    main()
