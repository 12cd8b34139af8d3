#!/usr/bin/env python3
"""Weighs the fingerprint check's result-region limits on both sides.

    result_display_limits.py PROBE SHOTS [--desktop-step N]

PROBE: build/bench/autocal/bench_autocal_display_probe. SHOTS: the folder
result_display_shots.sh wrote. The regions read:
- true side: every committed capture of a result display holding a number
  (tests/fixtures/screen/recognition_sample), and the fixture table's result pocket in
  every shot;
- numberless displays (placeholders, empty faces, transitions): the picture cannot
  tell these from a misplaced region, so they must not be refused;
- the empty previous pocket beside each shot's first number, which must not be
  refused, and the previous pocket holding the number before, which shows one;
- false side: each shot's result region moved 10, 20, 30 and 40 px in each direction
  (with its previous-result region moved alike, as a calibration made with the table
  elsewhere moves every point), and regions of 32, 48 and 72 px over the desktop (with
  a previous-result region beside each, as a table's would stand).
Prints, per class, how many regions the committed limits refuse; then, leaving each
style of the true and numberless sides out in turn, limits set from the others (each
between their side and the false side as the header says) and what they refuse of
the style left out; then, of the refused regions moved off their pocket, how many
refusals name the table's own number where it lies (the region moved by the offset
covers 90 % of the pocket or more: the offset is where the digits stand, which in
the fixture's font is a pixel or two above the pocket's middle), how many name no
offset, and how many name a wrong one (the previous result's, a history strip's or
anything else's); on the desktop every offset named is wrong.
"""
import collections
import csv
import glob
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "tests/fixtures/screen/recognition_sample")


def regions(shots, desktop_step):
    for r in csv.DictReader(open(os.path.join(SAMPLE, "manifest.csv"))):
        side = "T" if int(r["expected"]) >= 0 else "N"
        yield os.path.join(SAMPLE, r["file"]), 0, 0, 0, 0, f"{side}_{r['style']}_{r['state']}"
    for layout in sorted(glob.glob(os.path.join(shots, "*.layout"))):
        png = layout[: -len(".layout")] + ".png"
        theme, tag = os.path.basename(layout).split("_")[:2]
        # The pockets of another side, which the rules naming an offset were not shaped on.
        shaped = "unseen" if tag.startswith("s") else "shaped"
        after = "_after_" in os.path.basename(layout)
        boxes = {p[1]: list(map(int, p[2:6])) for p in map(str.split, open(layout)) if p[:1] == ["region"]}
        x, y, w, h = boxes["result"]
        px, py, pw, ph = boxes["previous"]
        yield png, x, y, w, h, f"T_fixture{theme}_pocket"
        for d in (10, 20, 30, 40):
            for dx, dy in ((d, 0), (-d, 0), (0, d), (0, -d)):
                previous = "shown" if after else "empty"
                yield (png, x + dx, y + dy, w, h, f"F_shift{d}_{theme}_{previous}_{shaped}_{dx}_{dy}",
                       px + dx, py + dy, pw, ph)
        yield png, px, py, pw, ph, f"P_previousnumber_{theme}" if after else f"E_previous_{theme}"
    png = os.path.join(shots, "desktop.png")
    for s in (32, 48, 72):
        for y in range(40, 1040 - s, desktop_step):
            for x in range(40, 1880 - s, desktop_step):
                yield png, x, y, s, s, f"F_desktop{s}_desktop", x + s + s // 4, y, s, s


def main():
    probe, shots = sys.argv[1], sys.argv[2]
    step = int(sys.argv[sys.argv.index("--desktop-step") + 1]) if "--desktop-step" in sys.argv else 47
    listed = list(regions(shots, step))
    text = "".join(" ".join(map(str, r)) + "\n" for r in listed)
    out = subprocess.run([probe], input=text, capture_output=True, text=True, check=True).stdout
    rows = []
    # The probe answers one line per region, in order.
    for region, line in zip(listed, out.splitlines()):
        p = line.split()
        if p[1] == "offpicture":
            continue
        rows.append(dict(label=p[0], contrast=float(p[2]), glyphs=int(p[3]), height=float(p[4]), shapes=int(p[5]),
                         off=float(p[6]), solidity=float(p[7]), number=p[9] == "1", refused=p[10] == "1",
                         figure=None if p[11] == "-" else tuple(map(int, p[11].split(","))), size=region[3:5]))
    by_class = collections.defaultdict(list)
    for r in rows:
        side, style, *_ = r["label"].split("_")
        by_class[(side, style)].append(r)
    print("| side | style | regions | refused |\n|---|---|---|---|")
    for (side, style), rs in sorted(by_class.items()):
        print(f"| {side} | {style} | {len(rs)} | {sum(r['refused'] for r in rs)} |")

    def style_of(r):
        return r["label"].split("_")[1]

    true = [r for r in rows if r["label"][0] == "T"]
    numberless = [r for r in rows if r["label"][0] == "N"]
    # The 48 px pockets the limits were set on; the held-out pockets weigh only the offsets.
    shifted = [r for r in rows if r["label"].startswith("F_shift30") and "_shaped_" in r["label"] and r["glyphs"] >= 1]
    print("\nLeft out in turn (limits from the other styles):")
    print("| left out | contrast | glyph height | off centre | text shapes | true refused | numberless refused |")
    print("|---|---|---|---|---|---|---|")
    for style in sorted({style_of(r) for r in true + numberless}):
        rest = [r for r in true if style_of(r) != style]
        c_lim = min(r["contrast"] for r in rest) / 2
        h_lim = min(r["height"] for r in rest) / 2
        far = [r["off"] for r in shifted if r["height"] >= h_lim]
        o_lim = (max(r["off"] for r in rest) + min(far)) / 2 if far else 0.5
        t_lim = max(r["shapes"] for r in rest + [r for r in numberless if style_of(r) != style]) + 1
        held_true = [r for r in true if style_of(r) == style]
        held_none = [r for r in numberless if style_of(r) == style]
        refused_true = [r for r in held_true if r["contrast"] < c_lim or r["height"] < h_lim or r["off"] > o_lim
                        or not 1 <= r["glyphs"] <= 3 or r["shapes"] >= t_lim]
        refused_none = [r for r in held_none if r["shapes"] >= t_lim]
        print(f"| {style} | {c_lim:.0f} | {h_lim:.3f} | {o_lim:.3f} | {t_lim} | {len(refused_true)} of {len(held_true)}"
              f" | {len(refused_none)} of {len(held_none)} |")

    print("\nOffsets the refusals name (right: the region moved by it covers 90 % of the pocket or more):")
    print("| pockets | theme | previous pocket | refused | right | none | wrong |\n|---|---|---|---|---|---|---|")
    tally = collections.defaultdict(lambda: collections.Counter())
    for r in rows:
        if not r["refused"]:
            continue
        side, what, *rest = r["label"].split("_")
        if what.startswith("shift"):
            theme, previous, shaped, dx, dy = rest
            dx, dy = int(dx), int(dy)
            f = r["figure"]
            w, h = r["size"]
            # The share of the pocket the region moved by the offset covers.
            covers = (max(0, w - abs(f[0] + dx)) * max(0, h - abs(f[1] + dy)) / (w * h)) if f else 0
            verdict = "none" if f is None else "right" if covers >= 0.9 else "wrong"
            pockets = "36 to 64 px at scale 1 (held out)" if shaped == "unseen" else "48 px at scales 1 to 1.5"
            key = (pockets, theme, previous)
        elif what.startswith("desktop"):
            verdict = "none" if r["figure"] is None else "wrong"
            key = ("desktop, " + what[len("desktop"):] + " px regions", "-", "beside")
        else:
            continue
        tally[key][verdict] += 1
    for key, c in sorted(tally.items()):
        print(f"| {' | '.join(key)} | {sum(c.values())} | {c['right']} | {c['none']} | {c['wrong']} |")
    total = collections.Counter()
    for c in tally.values():
        total.update(c)
    print(f"| all | | | {sum(total.values())} | {total['right']} | {total['none']} | {total['wrong']} |")


if __name__ == "__main__":
    main()
