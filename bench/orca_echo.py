#!/usr/bin/python3
"""Orca's echo of typed keys: presses KEYS keys "x" INTERVAL ms apart through XTest and reads in
speech-dispatcher's log (LOG, from byte MARK on) when Orca queued each echo. Orca may drop the
echo of a key it got too late, so the echoes are not matched to keys: it prints how many came
(`LABEL_echoes`), each echo's time after the first key and the last one's after the last key, in
ms, waiting until all came or nothing new was said for 20 s.

usage: orca_echo.py LOG MARK LABEL KEYS INTERVAL
"""
import ctypes
import datetime
import re
import sys
import time

UTTERANCE = re.compile(
    r"\[(\w{3} \w{3} +\d+ \d\d:\d\d:\d\d \d{4}) : (\d+)\] speechd:\s+Queueing message \|([^|]*)\|")


def press(keys, interval):
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XFlush.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"x"))
    sent = []
    for _ in range(keys):
        sent.append(time.time())
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XFlush(display)
        time.sleep(interval / 1000)
    return sent


def echoes(log, mark):
    with open(log, "rb") as stream:
        stream.seek(mark)
        text = stream.read().decode("utf-8", "replace")
    found = []
    for match in UTTERANCE.finditer(text):
        words = re.sub(r"<[^>]*>", "", match.group(3)).strip(" .")
        if words == "x":
            stamp = datetime.datetime.strptime(match.group(1), "%a %b %d %H:%M:%S %Y")
            found.append(stamp.timestamp() + int(match.group(2)) / 1e6)
    return found


def main():
    log, mark, label = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    keys, interval = int(sys.argv[4]), float(sys.argv[5])
    sent = press(keys, interval)
    heard, since = [], time.monotonic()
    while len(heard) < keys and time.monotonic() - since < 20:
        time.sleep(0.2)
        now = echoes(log, mark)
        if len(now) != len(heard):
            heard, since = now, time.monotonic()
    if not heard:
        sys.exit(f"Orca echoed none of {keys} keys")
    print(f"{label}_echoes {len(heard)}")
    for index, echo in enumerate(heard, 1):
        print(f"{label}_echo_{index}_after_first_key_ms {(echo - sent[0]) * 1000:.0f}")
    print(f"{label}_last_echo_after_last_key_ms {(heard[-1] - sent[-1]) * 1000:.0f}")


if __name__ == "__main__":
    main()
