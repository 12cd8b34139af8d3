#!/usr/bin/python3
"""Accuracy per table (style and display scale) of a rendered set, from the lines
bench_screen_probe --fast wrote for it (text recognition off: read as the hybrid read
takes the matcher's answer alone, see leave_one_style_out.py) and, where given, from the
lines bench_screen_hybrid_table wrote (text recognition on: a reading counts from a
detection's first-read floor less what the table's own templates took off the matcher's
threshold). Per table: numbers shown, read right, read wrong, right %, numberless
captures (empty faces, placeholders, blends), those read as a number, and their share
read as no number; then the same per style.

With --transitions MANIFEST (the set's manifest.csv, for a set whose transitions are
named transition_<k>_<a>_<b>_<w>.png: gen_screen_recognition_set.py --transitions-of),
also per style the transitions read as a number: as the one of the two blended drawn
at 50 % or more (as the file name rounds it), as the other one, as another number.

  accuracy_table.py PROBE_BINARY PROBE_CSV [--hybrid HYBRID_CSV ...] [--transitions MANIFEST]"""
import argparse
import collections
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from leave_one_style_out import read_as, settings  # noqa: E402


def template_rows(path, c):
    for line in open(path):
        f = line.strip().split(",")
        r = dict(expected=int(f[3]), number=int(f[8]), score=float(f[5]), runner_up=float(f[10]),
                 threshold=float(f[15]) if len(f) > 15 else 0.82)
        yield f[0], r["expected"], read_as(r, c)


def hybrid_rows_of(lines, c):
    for line in lines:
        f = line.strip().split(",")
        floor = c["first_read_floor"] - (c["confidence_threshold"] - float(f[7]))
        number = int(f[4]) if int(f[4]) >= 0 and float(f[5]) >= floor else -1
        yield f[1], int(f[3]), number


def hybrid_rows(paths, c):
    for path in paths:
        yield from hybrid_rows_of(open(path), c)


def tally(rows):
    t = collections.defaultdict(lambda: [0, 0, 0, 0, 0])  # shown, right, wrong, numberless, read
    for table, expected, n in rows:
        for key in (table, table.rsplit("_", 1)[0] + " (all)"):
            x = t[key]
            if expected >= 0:
                x[0] += 1
                x[1] += n == expected
                x[2] += n >= 0 and n != expected
            else:
                x[3] += 1
                x[4] += n >= 0
    return t


def show(title, t):
    print(title)
    print("%-20s %6s %6s %6s %8s %6s %6s %9s" % ("table", "shown", "right", "wrong", "right%", "nonum", "read",
                                                 "none%"))
    for k in sorted(t, key=lambda k: (k.split("_")[0].split(" ")[0], " (all)" in k, k)):
        x = t[k]
        print("%-20s %6d %6d %6d %7.2f%% %6d %6d %8.2f%%" % (k, x[0], x[1], x[2], 100.0 * x[1] / max(1, x[0]), x[3],
                                                            x[4], 100.0 * (x[3] - x[4]) / max(1, x[3])))
    print()


def blended(manifest, rows):
    """Per style: transitions read, those read as the stronger of the two numbers
    blended, as the fainter, as another."""
    t = collections.defaultdict(lambda: [0, 0, 0, 0])
    files = [r["file"] for r in csv.DictReader(open(manifest))]
    for f, (table, _expected, n) in zip(files, rows):
        parts = os.path.basename(f)[: -len(".png")].split("_")
        if parts[0] != "transition" or len(parts) != 5 or n < 0:
            continue
        a, b, w = int(parts[2]), int(parts[3]), int(parts[4])
        stronger, fainter = (b, a) if w >= 50 else (a, b)
        x = t[table.rsplit("_", 1)[0]]
        x[0] += 1
        x[1 if n == stronger else 2 if n == fainter else 3] += 1
    return t


def show_blended(title, t):
    print(title)
    print("%-20s %6s %8s %8s %6s" % ("style", "read", "stronger", "fainter", "other"))
    for k in sorted(t):
        print("%-20s %6d %8d %8d %6d" % (k, *t[k]))
    print()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("csv")
    ap.add_argument("--hybrid", nargs="*", default=[])
    ap.add_argument("--transitions")
    a = ap.parse_args()
    c = settings(a.probe)[2]
    show("text recognition off", tally(template_rows(a.csv, c)))
    if a.transitions:
        show_blended("transitions read, text recognition off", blended(a.transitions, template_rows(a.csv, c)))
    if a.hybrid:
        show("text recognition on", tally(hybrid_rows(a.hybrid, c)))
        if a.transitions:
            # The shards' lines in the manifest's order (each starts with its row's index).
            lines = sorted((line for path in a.hybrid for line in open(path)), key=lambda l: int(l.split(",")[0]))
            show_blended("transitions read, text recognition on", blended(a.transitions, hybrid_rows_of(lines, c)))


if __name__ == "__main__":
    main()
