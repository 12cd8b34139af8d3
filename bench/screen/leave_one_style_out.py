#!/usr/bin/python3
"""Leave-one-style-out accuracy of the template reading (text recognition off) on a
rendered set (tests/tools/gen_screen_recognition_set.py OUT --templates-per-number 3).

The settings are the matcher's own: every value the settings tables of
src/core/screen/matcher_settings.hpp list for the grid (bench_screen_probe --settings), each
one knob away from the defaults, named FLAG=VALUE, plus the values measured beside the
grid and never chosen ("beside:"). For each it runs bench_screen_probe --fast over the
whole set (or reads PREFIX<name>.csv when it exists), then for each table style picks the
setting with no wrong read, then the most goals met (a style's 99.5 % right, its 99.5 % of
numberless captures as no number), then the fewest numberless captures read as a number,
then the most right reads on the OTHER styles (ties: the first listed), and gives the
held-out style's figures under that setting. (Fewest numberless first, without the goals,
drifts to settings that give up dozens of right reads for one blend.) A capture counts as
read as the program's hybrid read does with no text recognition: the matcher's number at
a clear score, or under it with the lead of a clear read over the next number (and at
least a detection's first-read floor, less what the table's own templates took off the
matcher's threshold); the probe gives those figures.

Then leave-one-out on numberless faces: for each style, the setting the other styles'
numberless captures (empty faces, placeholders, blends) choose (no wrong read, then the
most of them read as no number, then the most right reads), and the held-out style's
empty faces and blends under it.

--only FLAG,FLAG runs the grid of those knobs only (with the defaults). --subset K runs
on a seeded subset of SET_DIR (written under PREFIX): every numberless capture and one in
K of the others (by the file name's CRC-32), the same on every run.

  leave_one_style_out.py PROBE_BINARY SET_DIR [--prefix <temporary folder>/loso_] [--jobs 3] [--only F,G] [--subset K]"""
import argparse
import collections
import os
import subprocess
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor


def settings(probe):
    """The grid (name: flags), the settings measured beside it, and the probe's constants."""
    grid, beside, constants = {"default": []}, {}, {}
    out = subprocess.run([probe, "--settings"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        table, flag, _field, value, values, _doc = line.split("\t", 5)
        if table == "constant":
            constants[flag] = float(value)
            continue
        into = beside if values.startswith("beside:") else grid
        for v in values.replace("beside:", "").split():
            into["%s=%s" % (flag, v)] = ["--%s=%s" % (flag, v)]
    return grid, beside, constants


def rows(path):
    for line in open(path):
        f = line.strip().split(",")
        yield dict(style=f[0].rsplit("_", 1)[0], state=f[1], expected=int(f[3]), number=int(f[8]), score=float(f[5]),
                   runner_up=float(f[10]), threshold=float(f[15]) if len(f) > 15 else 0.82)


def read_as(r, c):
    if r["number"] < 0:
        return -1
    if r["score"] >= c["clear_score"]:
        return r["number"]
    floor = c["first_read_floor"] - (c["confidence_threshold"] - r["threshold"])
    if r["score"] - r["runner_up"] < c["unconfirmed_margin"] or r["score"] < floor:
        return -1
    return r["number"]


def tally(path, c):
    # shown, right, wrong, numberless, read; blends among the numberless, read
    t = collections.defaultdict(lambda: [0, 0, 0, 0, 0, 0, 0])
    for r in rows(path):
        x, n = t[r["style"]], read_as(r, c)
        if r["expected"] >= 0:
            x[0] += 1
            x[1] += n == r["expected"]
            x[2] += n >= 0 and n != r["expected"]
        else:
            x[3] += 1
            x[4] += n >= 0
            if r["state"] == "transition":
                x[5] += 1
                x[6] += n >= 0
    return t


def subset(src, dst, k):
    """dst: every numberless capture of src's manifest and one in k of the others."""
    os.makedirs(dst, exist_ok=True)
    for d in ("templates", "captures"):
        if not os.path.exists(os.path.join(dst, d)):
            os.symlink(os.path.abspath(os.path.join(src, d)), os.path.join(dst, d))
    lines = open(os.path.join(src, "manifest.csv")).read().splitlines()
    keep = [lines[0]] + [l for l in lines[1:] if l.split(",")[5] == "-1" or zlib.crc32(l.split(",")[0].encode()) % k == 0]
    with open(os.path.join(dst, "manifest.csv"), "w") as f:
        f.write("\n".join(keep) + "\n")
    return dst


def goals(t):
    """How many of the two goals a style meets: 99.5 % of its numbers read right, 99.5 % of
    its numberless captures read as no number."""
    return (t[1] >= 0.995 * t[0]) + (t[3] - t[4] >= 0.995 * t[3])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("probe")
    ap.add_argument("set")
    ap.add_argument("--prefix", default=os.path.join(tempfile.gettempdir(), "loso_"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--subset", type=int, default=0)
    a = ap.parse_args()
    grid, beside, constants = settings(a.probe)
    if a.only:
        flags = a.only.split(",")
        grid = {k: v for k, v in grid.items() if k == "default" or k.split("=")[0] in flags}
        beside = {k: v for k, v in beside.items() if k.split("=")[0] in flags}
    if a.subset > 1:
        a.set = subset(a.set, a.prefix + "set", a.subset)
    every = dict(grid, **beside)

    def run(name):
        out = a.prefix + name.replace(" ", "_") + ".csv"
        if not os.path.exists(out):
            with open(out + ".part", "w") as f:
                subprocess.run([a.probe, a.set, "--fast"] + every[name], stdout=f, check=True,
                               env=dict(os.environ, OMP_THREAD_LIMIT="1"))
            os.rename(out + ".part", out)
        return name, tally(out, constants)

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

        best = max(grid, key=score)
        t = per[best][s]
        print("%-12s %-16s %6d %6d %6d %7.2f%% %6d %13.2f%%" % (s, best, t[0], t[1], t[2], 100.0 * t[1] / t[0], t[3],
                                                                 100.0 * (t[3] - t[4]) / max(1, t[3])))
    print()
    print("leave one out on numberless faces: the setting the other styles' numberless captures choose")
    print("%-12s %-16s %6s %6s %14s %7s %6s %10s %6s %6s" % ("held out", "chosen", "nonum", "read", "as no number%",
                                                             "blends", "read", "empty etc", "read", "wrong"))
    for s in styles:
        def by_numberless(name):
            others = [per[name][x] for x in styles if x != s]
            return (sum(t[2] for t in others) == 0, sum(t[3] - t[4] for t in others), sum(t[1] for t in others))

        best = max(grid, key=by_numberless)
        t = per[best][s]
        print("%-12s %-16s %6d %6d %13.2f%% %7d %6d %10d %6d %6d" % (
            s, best, t[3], t[4], 100.0 * (t[3] - t[4]) / max(1, t[3]), t[5], t[6], t[3] - t[5], t[4] - t[6], t[2]))


if __name__ == "__main__":
    main()
