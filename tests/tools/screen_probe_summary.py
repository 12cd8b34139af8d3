#!/usr/bin/python3
"""Accuracy of the template reading alone (text recognition and classifier off) from the
lines bench_screen_probe prints for a rendered set, with every miss sorted by cause.

  screen_probe_summary.py PROBE_CSV [--margin F] [--list]

A capture is read when the best number scores at least 0.85 (the first-read floor of
detection) and the best other number lies at least the look-alike margin below it."""
import argparse
import collections

FLOOR = 0.85


def cause_of(expected, best, score):
    if best != expected and best >= 0 and 0 < len(str(best)) < len(str(expected)) and str(best) in str(expected):
        return "one-digit template inside a two-digit capture"
    if score < FLOOR:
        return "best score below %.2f (%s-digit number)" % (FLOOR, "one" if expected < 10 else "two")
    if best == expected:
        return "another number within the look-alike margin"
    return "another number best, within the margin"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("--margin", type=float, default=0.015)
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args()
    shown = right = wrong = unread = 0
    no_number_read = collections.Counter()
    per_table = collections.defaultdict(lambda: [0, 0, 0])
    causes = collections.Counter()
    misses = []
    for line in open(a.probe):
        f = line.strip().split(",")
        table, state, variant = f[0], f[1], f[2]
        expected, best = int(f[3]), int(f[4])
        score, second = float(f[5]), float(f[6])
        read = best >= 0 and score >= FLOOR and score - second >= a.margin
        if expected < 0:
            if read:
                no_number_read[state] += 1
            continue
        shown += 1
        row = per_table[table]
        if read and best == expected:
            right += 1
            row[0] += 1
            continue
        if read:
            wrong += 1
            row[1] += 1
            cause = "wrong number read"
        else:
            unread += 1
            row[2] += 1
            cause = cause_of(expected, best, score)
        causes[(cause, table.split("_")[0])] += 1
        misses.append((cause, line.strip()))
    print(f"captures showing a number: {shown}; right {right} ({100.0 * right / max(1, shown):.2f} %), "
          f"wrong {wrong}, unread {unread}")
    print("captures without a number read as one:", dict(no_number_read) or 0)
    print("table: right, wrong, unread")
    for t, r in sorted(per_table.items()):
        print(f"  {t}: {r[0]}, {r[1]}, {r[2]}")
    print("misses by cause and style:")
    for (c, style), n in sorted(causes.items(), key=lambda x: -x[1]):
        print(f"  {n:4d}  {c} ({style})")
    if a.list:
        for c, l in misses:
            print(c, "|", l)


if __name__ == "__main__":
    main()
