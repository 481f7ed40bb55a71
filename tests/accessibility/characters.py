#!/usr/bin/python3
"""Offsets in characters through AT-SPI, as a screen reader reads them: the program shows a file
with a line holding an emoji and a line of characters beyond U+FFFF, and every number AT-SPI
carries (caret, text ranges, boundaries, character boxes, text-changed events) must count code
points, as Python's strings do. Prints what differs and exits non-zero on the first failure.

usage: characters.py APPLICATION_NAME FILE (the file the program shows, in UTF-8)
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP = sys.argv[1]
with open(sys.argv[2], encoding="utf-8", newline="") as shown:
    TEXT = shown.read()
LINES = TEXT.splitlines(keepends=True)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def find_editor(seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is None or app.name != APP:
                continue
            found = pyatspi.findDescendant(app, lambda n: n.getRoleName() == "text")
            if found is not None:
                return found
        time.sleep(0.2)
    fail(f"no editor of {APP!r} on the accessibility bus")


def line_start(number):
    return sum(len(line) for line in LINES[:number])


def check_reading(text):
    count = text.characterCount
    check(count == len(TEXT), f"{count} characters, the text has {len(TEXT)}")
    whole = text.getText(0, -1)
    check(whole == TEXT, f"the whole text reads {whole!r}")
    for start in range(len(TEXT) + 1):
        for end in (start, start + 1, start + 3, len(TEXT)):
            got = text.getText(start, min(end, len(TEXT)))
            check(got == TEXT[start:end], f"getText({start}, {end}) is {got!r}")
    for offset in range(len(TEXT)):
        got = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_CHAR)
        check(tuple(got) == (TEXT[offset], offset, offset + 1),
              f"the character at {offset} is {tuple(got)!r}, not {TEXT[offset]!r}")
    for number, line in enumerate(LINES):
        start = line_start(number)
        for offset in range(start, start + len(line)):
            got = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
            check(tuple(got) == (line, start, start + len(line)),
                  f"the line at {offset} is {tuple(got)!r}")
    for word in ("cake", "b"):
        at = TEXT.index(word)
        got = text.getTextAtOffset(at, pyatspi.TEXT_BOUNDARY_WORD_START)
        check(got[0].strip() == word and got[1] == at,
              f"the word at {at} is {tuple(got)!r}, not {word!r}")
        after = text.getTextAfterOffset(at - 2, pyatspi.TEXT_BOUNDARY_CHAR)
        check(tuple(after) == (TEXT[at - 1], at - 1, at), f"after {at - 2}: {tuple(after)!r}")
        before = text.getTextBeforeOffset(at, pyatspi.TEXT_BOUNDARY_CHAR)
        check(tuple(before) == (TEXT[at - 1], at - 1, at), f"before {at}: {tuple(before)!r}")


def check_boxes(text):
    # Each character of a line is on that line and right of the one before; the first of the
    # next line is below: offsets in UTF-16 units would put it on the line before.
    for number in range(len(LINES) - 1):
        start = line_start(number)
        end = start + len(LINES[number].rstrip("\n"))
        boxes = [text.getCharacterExtents(o, pyatspi.DESKTOP_COORDS) for o in range(start, end)]
        for offset, box in zip(range(start, end), boxes):
            check(box[2] > 0 and box[3] > 0, f"the box of {offset} ({TEXT[offset]!r}) is {box}")
            check(box[1] == boxes[0][1], f"the box of {offset} is off its line: {box}")
            # Left of the middle: a point is read as the caret place nearest to it.
            point = (box[0] + box[2] // 4, box[1] + box[3] // 2)
            got = text.getOffsetAtPoint(*point, pyatspi.DESKTOP_COORDS)
            check(got == offset, f"{point}, inside the box of {offset} {box}, is at {got}")
        for left, right in zip(boxes, boxes[1:]):
            check(right[0] > left[0], f"boxes out of order on line {number}: {boxes}")
        below = text.getCharacterExtents(end + 1, pyatspi.DESKTOP_COORDS)
        check(below[1] > boxes[0][1], f"the first character of line {number + 1} is not below")
        whole = text.getRangeExtents(start, end, pyatspi.DESKTOP_COORDS)
        check(whole[0] == boxes[0][0] and whole[0] + whole[2] >= boxes[-1][0] + boxes[-1][2],
              f"line {number} spans {whole}, its characters {boxes[0]}..{boxes[-1]}")


class Events:
    """Steps run one at a time from the event loop, each waiting for the events it expects."""

    def __init__(self, editor, steps):
        self.editor = editor
        self.steps = steps
        self.seen = []
        self.expected = None
        self.deadline = 0

    def __call__(self, event):
        if event.source is None or event.source.getRoleName() != "text":
            return
        kind = event.type.replace("object:", "")
        if kind.startswith("text-changed"):
            self.seen.append((kind, event.detail1, event.detail2, event.any_data))
        elif kind == "text-caret-moved":
            self.seen.append((kind, event.detail1))

    def tick(self):
        if self.expected is not None:
            if any(e == self.expected for e in self.seen):
                self.expected = None
            elif time.monotonic() > self.deadline:
                print(f"FAIL: expected {self.expected!r}, got {self.seen!r}", file=sys.stderr)
                self.failed = True
                pyatspi.Registry.stop()
                return False
            else:
                return True
        if not self.steps:
            pyatspi.Registry.stop()
            return False
        action, self.expected = self.steps.pop(0)
        self.seen = []
        self.deadline = time.monotonic() + 10
        action()
        return True


def main():
    editor = find_editor()
    text = editor.queryText()
    editable = editor.queryEditableText()
    check_reading(text)
    check_boxes(text)

    emoji_line = LINES[0]
    cake = emoji_line.index("\U0001F370")
    heavy = line_start(1)
    astral = LINES[1]
    gone = TEXT[cake:cake + 3]
    heavy_gone = astral[1:6]
    after = heavy + astral.index("a") + 1

    def key(name):
        return lambda: subprocess.run(["xdotool", "key", name], check=True)

    steps = [
        (lambda: text.setCaretOffset(cake + 2), ("text-caret-moved", cake + 2)),
        (lambda: editable.deleteText(cake, cake + 3),
         ("text-changed:delete", cake, 3, gone)),
        (key("ctrl+z"), ("text-changed:insert", cake, 3, gone)),
        (lambda: editable.deleteText(heavy + 1, heavy + 6),
         ("text-changed:delete", heavy + 1, 5, heavy_gone)),
        (key("ctrl+z"), ("text-changed:insert", heavy + 1, 5, heavy_gone)),
        (lambda: editable.insertText(after, "xy", 2), ("text-changed:insert", after, 2, "xy")),
        (lambda: text.setCaretOffset(after + 2), ("text-caret-moved", after + 2)),
        (key("BackSpace"), ("text-changed:delete", after + 1, 1, "y")),
    ]
    events = Events(editor, steps)
    events.failed = False
    pyatspi.Registry.registerEventListener(
        events, "object:text-changed:insert", "object:text-changed:delete",
        "object:text-caret-moved")
    GLib.timeout_add(50, events.tick)
    pyatspi.Registry.start()
    if events.failed:
        sys.exit(1)
    check(text.getText(0, -1) == TEXT[:after] + "x" + TEXT[after:],
          f"after the edits the text reads {text.getText(0, -1)!r}")
    print("PASS")


if __name__ == "__main__":
    main()
