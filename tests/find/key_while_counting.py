#!/usr/bin/python3
"""Whether the Find window answers a key while it counts: through AT-SPI, as a screen reader sees
the window, waits until its status line says it is counting, presses Alt+U (the Up direction,
which leaves the count running), and reads the status line at the moment the Up button is seen
checked. A window held by the count would check it only once the count had ended. Prints one fact
a line, as `key<TAB>value`.

usage: key_while_counting.py APPLICATION_NAME
"""
import subprocess
import sys
import time

import pyatspi


def find_application(name, seconds=30):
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
    yield node
    if depth > 8:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child, depth + 1)


def find_window(app):
    for index in range(app.childCount):
        window = app.getChildAtIndex(index)
        if window is not None and window.name == "Find":
            return window
    return None


def statuses(window):
    """The texts of the window's labels: the field captions and the status line."""
    window.clear_cache()
    return [n.name for n in walk(window) if n.getRoleName() == "label"]


def counting(texts):
    return any("ounting" in text for text in texts)


def up_checked(window):
    window.clear_cache()
    for node in walk(window):
        if node.getRoleName() == "radio button" and node.name.replace("&", "") == "Up":
            return node.getState().contains(pyatspi.STATE_CHECKED)
    sys.exit("no Up button in the Find window")


def wait(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    sys.exit(f"timed out waiting for {what}")


def main():
    app = find_application(sys.argv[1])
    window = wait(lambda: find_window(app), 30, "the Find window")
    texts = wait(lambda: (lambda t: t if counting(t) else None)(statuses(window)), 30,
                 "the status line to say it is counting")
    print(f"before-key\t{' | '.join(texts)}")
    if up_checked(window):
        sys.exit("Up was checked before the key")
    subprocess.run(["xdotool", "key", "alt+u"], check=True)
    wait(lambda: up_checked(window), 60, "the Up button to be checked")
    print(f"when-seen\t{' | '.join(statuses(window))}")
    texts = wait(lambda: (lambda t: None if counting(t) else t)(statuses(window)), 120,
                 "the count to end")
    print(f"after-count\t{' | '.join(texts)}")


if __name__ == "__main__":
    main()
