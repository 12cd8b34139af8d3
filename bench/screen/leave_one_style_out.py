#!/usr/bin/python3
"""Leave-one-style-out accuracy of the template reading (text recognition off) on a
rendered set (tests/tools/gen_screen_recognition_set.py OUT --templates-per-number 3).

For every setting of the derived limits' headrooms, the blend share's floor, the
accept threshold's drop and floor, the comparison near the digits (its threshold's drop
under the table's own templates, its lead and reach), the colour test of unsure reads
(off, the least jump its groups are cut at, the headroom of its margin) and the share of a table's own
blends a read's template may leave unexplained it runs bench_screen_probe --fast
over the whole set (or reads PREFIX<name>.csv when it exists), then for each table
style picks the setting with no wrong read, then the most goals met (a style's 99.5 %
right, its 99 % of numberless captures as no number), then the fewest numberless
captures read as a number, then the most right reads on the OTHER styles (ties: the
first listed), and gives the held-out style's figures under that setting. (Fewest
numberless first, without the goals, drifts to settings that give up dozens of right
reads for one blend.) A capture counts as read as the program's hybrid
read does with no text recognition: the matcher's number at 0.9 or above, or under
0.9 with a lead of 0.04 over the next number (and at least 0.85, less what the table's own
templates took off the matcher's threshold of 0.82).

  leave_one_style_out.py PROBE_BINARY SET_DIR [--prefix /tmp/loso_] [--jobs 3]"""
import argparse
import collections
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

SETTINGS = {
    "default": [],
    "stray x1.0": ["--stray-headroom=1.0"],
    "stray x1.5": ["--stray-headroom=1.5"],
    "stray x3.0": ["--stray-headroom=3.0"],
    "own x0.7": ["--own-headroom=0.7"],
    "own x1.0": ["--own-headroom=1.0"],
    "share +0.0": ["--share-headroom=0.0"],
    "share +0.2": ["--share-headroom=0.2"],
    "share floor .3": ["--share-floor=0.3"],
    "share floor .25": ["--share-floor=0.25"],
    "share floor .2": ["--share-floor=0.2"],
    "share floor .15": ["--share-floor=0.15"],
    "share floor .1": ["--share-floor=0.1"],
    "accept -0.05": ["--accept-drop=0.05"],
    "accept -0.15": ["--accept-drop=0.15"],
    "accept -0.2": ["--accept-drop=0.2"],
    "accept -0.3": ["--accept-drop=0.3"],
    "floor 0.7": ["--accept-floor=0.7"],
    "accept 0.82": ["--accept-floor=0.82"],
    "blur off": ["--blur=0"],
    "blur 2": ["--blur=2"],
    "blur 3": ["--blur=3"],
    "blur 8": ["--blur=8"],
    "unexplained off": ["--unexplained=0"],
    "unexplained .5": ["--unexplained=0.5"],
    "unexplained .6": ["--unexplained=0.6"],
    "unexplained .7": ["--unexplained=0.7"],
    "unexplained .8": ["--unexplained=0.8"],
    "unexplained 1.0": ["--unexplained=1.0"],
    "local off": ["--local=0"],
    "local -0.0": ["--local-drop=0.0"],
    "local -0.1": ["--local-drop=0.1"],
    "local lead .05": ["--local-lead=0.05"],
    "local lead .12": ["--local-lead=0.12"],
    "local reach 1": ["--local-reach=1.0"],
    "colour off": ["--colour=0"],
    "colour gap 3": ["--colour-gap=3"],
    "colour gap 8": ["--colour-gap=8"],
    "colour x1.5": ["--colour-headroom=1.5"],
    "colour x3.0": ["--colour-headroom=3.0"],
    "pair off": ["--pair=0"],
    "pair .3": ["--pair-between=0.3"],
    "pair .4": ["--pair-between=0.4"],
    "pair .6": ["--pair-between=0.6"],
    "pair gap .05": ["--pair-gap=0.05"],
    "pair gap .2": ["--pair-gap=0.2"],
    "other templates off": ["--other-templates=0"],
    "other gain .5": ["--other-gain=0.5"],
    "other gain .9": ["--other-gain=0.9"],
    "other gain 1.0": ["--other-gain=1.0"],
}
FIXED = {"fixed limits": ["--derive=0"]}


def rows(path):
    for line in open(path):
        f = line.strip().split(",")
        yield dict(style=f[0].rsplit("_", 1)[0], expected=int(f[3]), number=int(f[8]), score=float(f[5]),
                   runner_up=float(f[10]), threshold=float(f[15]) if len(f) > 15 else 0.82)


def read_as(r):
    if r["number"] < 0:
        return -1
    if r["score"] >= 0.9:
        return r["number"]
    if r["score"] - r["runner_up"] < 0.04 or r["score"] < 0.85 - (0.82 - r["threshold"]):
        return -1
    return r["number"]


def tally(path):
    t = collections.defaultdict(lambda: [0, 0, 0, 0, 0])  # shown, right, wrong, numberless, read
    for r in rows(path):
        x, n = t[r["style"]], read_as(r)
        if r["expected"] >= 0:
            x[0] += 1
            x[1] += n == r["expected"]
            x[2] += n >= 0 and n != r["expected"]
        else:
            x[3] += 1
            x[4] += n >= 0
    return t


def goals(t):
    """How many of the two goals a style meets: 99.5 % of its numbers read right, 99 % of
    its numberless captures read as no number."""
    return (t[1] >= 0.995 * t[0]) + (t[3] - t[4] >= 0.99 * t[3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("set")
    ap.add_argument("--prefix", default="/tmp/loso_")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    every = dict(SETTINGS, **FIXED)

    def run(name):
        out = a.prefix + name.replace(" ", "_") + ".csv"
        if not os.path.exists(out):
            with open(out + ".part", "w") as f:
                subprocess.run([a.probe, a.set, "--fast"] + every[name], stdout=f, check=True,
                               env=dict(os.environ, OMP_THREAD_LIMIT="1"))
            os.rename(out + ".part", out)
        return name, tally(out)

    with ThreadPoolExecutor(a.jobs) as pool:
        per = dict(pool.map(run, every))
    styles = sorted(per["default"])
    print("right % / wrong / numberless read as a number, per setting and style")
    print("%-16s" % "setting" + "".join("%18s" % s for s in styles))
    for name in every:
        print("%-16s" % name + "".join(
            "%18s" % ("%.2f%%/%dw/%dn" % (100.0 * t[1] / max(1, t[0]), t[2], t[4]))
            for t in (per[name][s] for s in styles)))
    print()
    print("%-12s %-16s %6s %6s %6s %8s %6s %14s" % ("held out", "chosen", "shown", "right", "wrong", "right%",
                                                      "nonum", "as no number%"))
    for s in styles:
        def score(name):
            others = [per[name][x] for x in styles if x != s]
            return (sum(t[2] for t in others) == 0, sum(goals(t) for t in others), -sum(t[4] for t in others),
                    sum(t[1] for t in others))

        best = max(SETTINGS, key=score)
        t = per[best][s]
        print("%-12s %-16s %6d %6d %6d %7.2f%% %6d %13.2f%%" % (s, best, t[0], t[1], t[2], 100.0 * t[1] / t[0], t[3],
                                                                 100.0 * (t[3] - t[4]) / max(1, t[3])))


if __name__ == "__main__":
    main()
