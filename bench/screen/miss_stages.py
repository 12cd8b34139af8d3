#!/usr/bin/python3
"""Why the template reading misses the numbers of a rendered set: per table and per
style, the numbered captures not read right (as the hybrid read takes the matcher's
answer with text recognition off, see leave_one_style_out.py) by the refusal that ended
the matcher's read, "unconfirmed" where the matcher read the number (or "another
number, unconfirmed": another one) but the hybrid read does not take it alone, "wrong"
where that read takes another; then the numberless captures
read as a number. With --list, every miss with its refusing stage's figures.

  bench_screen_probe SET --fast > fast.csv; bench_screen_probe SET --stages > stages.csv
  miss_stages.py PROBE_BINARY fast.csv stages.csv [--list]"""
import argparse
import collections
import csv
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from leave_one_style_out import read_as, settings  # noqa: E402

# Stage and Refusal of stage_records.hpp, in their order.
STAGES = ["colour_group", "threshold", "sharp_scores", "own_strokes", "two_template_settle", "near_digits",
          "where_templates_differ", "empty_face", "enclosing_rival", "stray_ink", "faint_own_strokes", "blend_share",
          "stands_on_comparison", "unexplained_share"]
REFUSALS = ["none", "under_threshold", "look_alike", "low_lead", "contradicted_near_digits",
            "contradicted_where_differ", "enclosing_rival", "like_empty_face", "stray_ink", "faint_own_strokes",
            "blend_share", "unexplained"]


def last_refusal(records):
    """The last stage that refused (the one that ended the read) and its record."""
    found = None
    for i, rec in enumerate(records):
        said, why, number, figure, against, second = rec.split(":")[:6]
        if said == "3":
            found = (STAGES[i], REFUSALS[int(why)], number, figure, against, second)
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("fast")
    ap.add_argument("stages")
    ap.add_argument("--list", action="store_true")
    a = ap.parse_args()
    _grid, _beside, c = settings(a.probe)
    misses = collections.defaultdict(collections.Counter)
    with open(a.fast) as fast, open(a.stages) as stages:
        for f, s in zip(csv.reader(fast), csv.reader(stages)):
            if f[:4] != s[:4]:
                sys.exit("the two files are not of the same captures in the same order: %s / %s" % (f[:4], s[:4]))
            table, expected = f[0], int(f[3])
            r = dict(expected=expected, number=int(f[8]), score=float(f[5]), runner_up=float(f[10]),
                     threshold=float(f[15]))
            n = read_as(r, c)
            if (expected >= 0 and n == expected) or (expected < 0 and n < 0):
                continue
            refusal = last_refusal(s[6:])
            if expected < 0:
                why = "numberless read as a number"
            elif n >= 0:
                why = "wrong"
            elif r["number"] == expected:
                why = "unconfirmed"
            elif r["number"] >= 0:
                why = "another number, unconfirmed"
            else:
                why = refusal[1] if refusal else "no number"
            for key in (table, table.rsplit("_", 1)[0] + " (all)"):
                misses[key][why] += 1
            if a.list:
                print("%s,%s,%s,%d,read %d at %.4f (lead %.4f),%s" %
                      (table, f[1], f[2], expected, r["number"], r["score"], r["score"] - r["runner_up"],
                       "%s %s: figure %s against %s second %s" % (refusal[0], refusal[1], *refusal[3:])
                       if refusal and why not in ("wrong", "numberless read as a number") else why))
    for key in sorted(misses, key=lambda k: (k.split("_")[0].split(" ")[0], " (all)" in k, k)):
        m = misses[key]
        print("%-20s %5d  %s" % (key, sum(m.values()), ", ".join("%s %d" % kv for kv in m.most_common())))


if __name__ == "__main__":
    main()
