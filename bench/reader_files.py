#!/usr/bin/python3
"""The screen reader benchmarks' files, in FOLDER: one-line.txt, one line of 10 units of words
with no line end, and lines.txt, 100 units in lines of at most 80 characters. A unit is UNIT
bytes (1 MiB for the figures). Words as the main benchmark's files have them: mostly ASCII, a few
characters of 2 to 4 bytes.

usage: reader_files.py FOLDER UNIT
"""
import random
import sys

folder, unit = sys.argv[1], int(sys.argv[2])
words = "the quick brown fox jumps over lazy dog lorem ipsum month day note".split()
words += ["café", "naïve", "€5", "—", "📅"]
def text(size, width):
    rng, out, line, total = random.Random(42), [], [], 0
    while total < size:
        word = rng.choice(words)
        line.append(word)
        if width and sum(len(w) + 1 for w in line) > width:
            out.append(" ".join(line) + "\n")
            total += len(out[-1].encode())
            line = []
        elif not width and len(line) >= 4096:
            out.append(" ".join(line) + " ")
            total += len(out[-1].encode())
            line = []
    data = "".join(out).encode()[:size]
    return data.decode("utf-8", "ignore").encode()
open(f"{folder}/one-line.txt", "wb").write(text(10 * unit, 0).rstrip(b" \n"))
open(f"{folder}/lines.txt", "wb").write(text(100 * unit, 79))
