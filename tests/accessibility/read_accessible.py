#!/usr/bin/python3
"""What a screen reader learns of the program through AT-SPI: the accessible tree's names and roles,
and the editor's text and caret. Prints one fact a line, as `key<TAB>value`, for the test to check.

usage: read_accessible.py APPLICATION_NAME [--caret-line-only | --boxes FROM TO]

With --caret-line-only, only the count, the caret and the caret's line with its offsets, in
characters (code points) as AT-SPI counts: for texts too long to print whole. With --boxes, also the box on
the screen of each character from offset FROM up to TO, as `box<TAB>offset x y width height`.
"""
import sys
import time

import pyatspi


def find_application(name, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit(f"no application named {name!r} on the accessibility bus")


def walk(node, depth=0):
    yield node, depth
    if depth > 12:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    app = find_application(sys.argv[1])
    editor = None
    for node, _ in walk(app):
        role = node.getRoleName()
        print(f"node\t{role}\t{node.name}")
        if role == "push button" or role == "label" or role == "link":
            continue
        if editor is None and role in ("text", "entry", "document text"):
            editor = node
    if editor is None:
        sys.exit("no editable text object in the tree")
    print(f"editor-name\t{editor.name}")
    try:
        text = editor.queryText()
    except NotImplementedError:
        sys.exit("the editor offers no Text interface")
    print(f"editor-count\t{text.characterCount}")
    print(f"editor-caret\t{text.caretOffset}")
    if "--boxes" in sys.argv:
        at = sys.argv.index("--boxes")
        for offset in range(int(sys.argv[at + 1]), int(sys.argv[at + 2])):
            x, y, width, height = text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
            print(f"box\t{offset} {x} {y} {width} {height}")
        return
    if "--caret-line-only" in sys.argv:
        line, start, end = text.getTextAtOffset(text.caretOffset, pyatspi.TEXT_BOUNDARY_LINE_START)
        same = line == text.getText(start, end)
        print(f"editor-caret-line-range\t{start} {end} {len(line)} {'same' if same else 'differs'}")
        return
    print(f"editor-text\t{text.getText(0, -1)!r}")
    line = text.getTextAtOffset(max(text.caretOffset - 1, 0), pyatspi.TEXT_BOUNDARY_LINE_START)
    print(f"editor-caret-line\t{line[0]!r}")
    try:
        editor.queryEditableText()
        print("editor-editable\tyes")
    except NotImplementedError:
        print("editor-editable\tno")


if __name__ == "__main__":
    main()
