#!/usr/bin/python3
"""Golden files for the page-structure calibration tests (tests/fixtures/pagecal/).

Inputs, made here from a fixed seed:
  data/dom_dump/bet_dump.jsonl  a synthetic dump: a table frame with jittered boxes
                                (some snapshots without locators), a top frame
                                without locators, a blank and a broken line
  config/calibration.json       five hand-marked anchors, a few gaps, non-ASCII text
  live_snapshot.json            a live snapshot of the same page (get_live_dom's form)
Outputs, computed by a plain Python reading of the algorithms (medians, Theil-Sen,
round() half to even on the binary value, json.dump(indent=2, ensure_ascii=False)):
  expected/playtech_dom_map.json, expected/calibration_auto.json,
  expected/calibration.offline.json   the offline run's rewritten calibration
  expected/live_baseline.json, expected/calibration.live.json
  expected/calibration.chipprop.json  chip propagation from the live baseline
The stamps ("last_calibration", "ts") read STAMP; the tests put the same text in.

Run: /usr/bin/python3 tests/tools/gen_pagecal_golden.py
"""
import copy
import json
import math
import os
import urllib.parse
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "fixtures", "pagecal")
STAMP = "2026-01-02 03:04:05"

SPOT = [("red_position", "betPlace.spots50x50-red"), ("black_position", "betPlace.spots50x50-black"),
        ("low_position", "betPlace.spots50x50-1to18"), ("high_position", "betPlace.spots50x50-19to36"),
        ("even_position", "betPlace.spots50x50-even"), ("odd_position", "betPlace.spots50x50-odd")]
DOZEN = [("1-12", "betPlace.dozen-1st12"), ("13-24", "betPlace.dozen-2nd12"), ("25-36", "betPlace.dozen-3rd12")]
COLUMN = [("col_1", "betPlace.column-1"), ("col_2", "betPlace.column-2"), ("col_3", "betPlace.column-3")]


def line_key(loc):
    parts = loc.split(".line-", 1)[1].split("-")
    return parts[0] + "-" + parts[-1]


def chip_reais_key(loc):
    v = int(loc.rsplit(".chip", 1)[1]) / 100.0
    return str(int(v)) if v == int(v) else "%g" % v


def median(xs):
    s = sorted(xs)
    n = len(s)
    if n == 0:
        raise ValueError("vazio")
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def med(xs):
    return round(median(xs), 1)


def locator_of(c):
    d = c.get("data") or {}
    return d.get("automationLocator") or None


def build_dom_map(path, root):
    snaps = []
    with open(path, encoding="utf-8") as f:
        for ln in f:
            ln = ln.strip()
            if not ln:
                continue
            try:
                snaps.append(json.loads(ln))
            except ValueError:
                pass
    frames = {s.get("frame", "") for s in snaps if any(locator_of(c) for c in s.get("candidates", []))}
    table = [s for s in snaps if s.get("frame", "") in frames]
    obs, tags, best, meta = {}, {}, -1, {}
    for s in table:
        distinct = set()
        for c in s.get("candidates", []):
            loc = locator_of(c)
            if not loc:
                continue
            obs.setdefault(loc, []).append((c["x"] + c["w"] / 2, c["y"] + c["h"] / 2, c["w"], c["h"]))
            tags[loc] = c.get("tag", "")
            distinct.add(loc)
        if len(distinct) > best:
            best, meta = len(distinct), s.get("meta") or {}
    locs = {}
    for loc in sorted(obs):
        o = obs[loc]
        cx, cy = med([a[0] for a in o]), med([a[1] for a in o])
        spread = round(max(max(abs(a[0] - cx) for a in o), max(abs(a[1] - cy) for a in o)), 1)
        locs[loc] = {"cx": cx, "cy": cy, "w": med([a[2] for a in o]), "h": med([a[3] for a in o]),
                     "tag": tags[loc], "n": len(o), "spread": spread}
    chips = sorted(k for k in locs if k.startswith("chipsPanel.chip"))
    lines = sorted(k for k in locs if k.startswith("betPlace.line-"))
    sm = {k: v for k, v in SPOT + DOZEN + COLUMN if v in locs}
    return {"source": os.path.relpath(path, root).replace("\\", "/"), "snapshots": len(table),
            "coord_space": "css-px relativos ao viewport do frame da mesa (NAO e tela)", "frame_meta": meta,
            "frame_meta_aviso": "sx/sy (window.screenX/Y do iframe) e NAO-confiavel; a tela vem da afim contra calibration.json",
            "counts": {"locators_distinct": len(locs), "chips": len(chips), "lines": len(lines)},
            "strategy_map": sm, "chips": chips, "lines": lines, "locators": locs}


def build_live_map(locators):
    locs = {}
    for e in locators or []:
        name = e.get("loc")
        if not name:
            continue
        w, h = e.get("w") or 0, e.get("h") or 0
        locs[name] = {"cx": round(e.get("x", 0) + w / 2, 1), "cy": round(e.get("y", 0) + h / 2, 1), "w": w, "h": h,
                      "tag": "", "n": 1, "spread": 0}
    chips = sorted(k for k in locs if k.startswith("chipsPanel.chip"))
    lines = sorted(k for k in locs if k.startswith("betPlace.line-"))
    sm = {k: v for k, v in SPOT + DOZEN + COLUMN if v in locs}
    return {"source": "live-dom", "snapshots": 1, "coord_space": "css-px do viewport do frame da mesa (ao vivo)",
            "frame_meta": {}, "counts": {"locators_distinct": len(locs), "chips": len(chips), "lines": len(lines)},
            "strategy_map": sm, "chips": chips, "lines": lines, "locators": locs}


def center(dm, loc):
    e = dm["locators"].get(loc)
    return (e["cx"], e["cy"]) if e else None


def to_screen(a, cx, cy):
    return round(a["x"][0] * cx + a["x"][1]), round(a["y"][0] * cy + a["y"][1])


def fit_axis(pairs):
    slopes = [(pairs[j][1] - pairs[i][1]) / (pairs[j][0] - pairs[i][0])
              for i in range(len(pairs)) for j in range(i + 1, len(pairs)) if abs(pairs[j][0] - pairs[i][0]) > 1e-9]
    if not slopes:
        raise ValueError("variacao insuficiente no eixo (todos os u iguais)")
    m = median(slopes)
    return m, median([v - m * u for u, v in pairs])


def solve_affine(dm, cal):
    anchors = []

    def add(name, loc, rec):
        c = center(dm, loc)
        if c and rec and (rec.get("x", 0) != 0 or rec.get("y", 0) != 0):
            anchors.append((name, c[0], c[1], rec.get("x", 0), rec.get("y", 0)))
    for k, loc in SPOT:
        add(k, loc, cal.get(k))
    for k, loc in DOZEN:
        add("dozen[%s]" % k, loc, (cal.get("dozens") or {}).get(k))
    for k, loc in COLUMN:
        add("col[%s]" % k, loc, (cal.get("columns") or {}).get(k))
    idx = {line_key(l): l for l in dm["lines"]}
    for k, rec in (cal.get("double_streets") or {}).items():
        if k in idx:
            add("line[%s]" % k, idx[k], rec)
    if len(anchors) < 4:
        raise ValueError("poucas ancoras (%d) — calibre >=4 posicoes a mao" % len(anchors))
    mx, bx = fit_axis([(a[1], a[3]) for a in anchors])
    my, by = fit_axis([(a[2], a[4]) for a in anchors])
    aff = {"x": [mx, bx], "y": [my, by]}
    worst, ss, per = 0.0, 0.0, []
    for name, cx, cy, X, Y in anchors:
        px, py = to_screen(aff, cx, cy)
        d = math.sqrt((px - X) ** 2 + (py - Y) ** 2)
        worst = max(worst, d)
        ss += d * d
        per.append({"anchor": name, "manual": [X, Y], "previsto": [px, py], "erro_px": round(d, 1)})
    return aff, {"anchors": len(anchors), "rms": round(math.sqrt(ss / len(anchors)), 1), "max": round(worst, 1),
                 "per_anchor": per}


def is_set(rec):
    return bool(rec) and (rec.get("x", 0) != 0 or rec.get("y", 0) != 0)


def apply_and_fill(cal, dm, aff):
    cal = json.loads(json.dumps(cal))
    fill = {"spots": [], "dozens": [], "columns": [], "double_streets": [], "chips": []}
    for k, loc in SPOT:
        if is_set(cal.get(k)):
            continue
        c = center(dm, loc)
        if not c:
            continue
        x, y = to_screen(aff, *c)
        cal[k] = {"x": x, "y": y, "name": k.replace("_position", "")}
        fill["spots"].append(k)

    def fill_pos(cont, key, loc, name):
        c = center(dm, loc)
        if not c or is_set(cont.get(key)):
            return None
        x, y = to_screen(aff, *c)
        cont[key] = {"x": x, "y": y, "name": name}
        return key
    for k, loc in DOZEN:
        if fill_pos(cal.setdefault("dozens", {}), k, loc, "duzia_" + k):
            fill["dozens"].append(k)
    for k, loc in COLUMN:
        if fill_pos(cal.setdefault("columns", {}), k, loc, "coluna_" + k):
            fill["columns"].append(k)
    for loc in dm["lines"]:
        k = line_key(loc)
        if fill_pos(cal.setdefault("double_streets", {}), k, loc, "linha_" + k):
            fill["double_streets"].append(k)
    existing = cal.get("chips") or {}
    new = dict(existing)
    for loc in dm["chips"]:
        c = center(dm, loc)
        if not c:
            continue
        k = chip_reais_key(loc)
        if is_set(existing.get(k)):
            continue
        x, y = to_screen(aff, *c)
        new[k] = {"x": x, "y": y, "name": "ficha_" + k}
        fill["chips"].append(k)
    if new:
        cal["chips"] = new
    cal["is_calibrated"] = True
    cal["last_calibration"] = STAMP
    return cal, fill


def side_file(dm, aff, fit):
    out = {"_fonte": "core/dom_calibrator.auto_calibrate (DOM->afim->tela)", "_afim": aff,
           "_erro_px": {"rms": fit["rms"], "max": fit["max"]},
           "_nota": "sem botao de confirmar (colocar ficha = confirmado). fichas remapeadas do DOM."}
    for group, items in (("spots", SPOT), ("dozens", DOZEN), ("columns", COLUMN),
                         ("double_streets", [(line_key(l), l) for l in dm["lines"]]),
                         ("chips", [(chip_reais_key(l), l) for l in dm["chips"]])):
        g = {}
        for k, loc in items:
            c = center(dm, loc)
            if c:
                x, y = to_screen(aff, *c)
                g[k] = {"x": x, "y": y}
        out[group] = g
    return out


def propagate(cal, base, anchor):
    chips = dict(cal.get("chips") or {})
    sx, sy = base["affine"]["x"][0], base["affine"]["y"][0]
    ax, ay = base["dom_chips"][anchor]
    a = chips[anchor]
    for k, (cx, cy) in base["dom_chips"].items():
        chips[k] = {"x": round(a["x"] + (cx - ax) * sx), "y": round(a["y"] + (cy - ay) * sy), "name": "ficha_" + k}
    cal["chips"] = chips
    return cal


# ---- the synthetic page

PAGE = []  # (locator, x, y, w, h, tag)
for i, (_, loc) in enumerate(SPOT):
    PAGE.append((loc, 40 + 95 * i, 420, 90, 41, "div"))
for i, (_, loc) in enumerate(DOZEN):
    PAGE.append((loc, 40.5 + 190 * i, 370, 185.5, 40, "div"))
for i, (_, loc) in enumerate(COLUMN):
    PAGE.append((loc, 615, 120 + 80 * i, 33, 75, "div"))
for a in (1, 4, 10, 16, 22, 28):
    nums = "-".join(str(n) for n in range(a, a + 6))
    PAGE.append(("betPlace.line-" + nums, 52 + 3.75 * (a - 1) * 5, 348, 12, 12, "span"))
for cents in (50, 100, 250, 500, 2000, 10000, 500000):
    PAGE.append(("chipsPanel.chip%d" % cents, 100 + 48 * len([p for p in PAGE if "chip" in p[0]]), 520, 44, 44, "button"))


def write_inputs():
    rnd = random.Random(51)
    os.makedirs(os.path.join(OUT, "data", "dom_dump"), exist_ok=True)
    os.makedirs(os.path.join(OUT, "config"), exist_ok=True)
    os.makedirs(os.path.join(OUT, "expected"), exist_ok=True)
    lines = []
    for s in range(9):
        cands = [{"tag": "canvas", "x": 0, "y": 0, "w": 800, "h": 600, "data": {}}]
        if s == 0:
            cands = []  # a table snapshot without locators, seen first
        else:
            for loc, x, y, w, h, tag in PAGE:
                if s == 3 and "chip" in loc:
                    continue
                jx = rnd.choice([0, 0, 0, 0.5, -0.5, 1, 12])
                jy = rnd.choice([0, 0, 0.25, -0.25, 0.75])
                cands.append({"tag": tag if s != 8 or "dozen" not in loc else "", "x": x + jx, "y": y + jy,
                              "w": w, "h": h, "data": {"automationLocator": loc, "x": "ignored"}})
            if s == 5:  # one locator twice in one snapshot
                cands.append(dict(cands[1]))
        meta = {"sx": 10 * s, "sy": 5, "titulo": "Roleta ção #%d" % s}
        lines.append(json.dumps({"frame": "https://mesa.invalid/iframe", "candidates": cands, "meta": meta},
                                ensure_ascii=False))
        if s == 2:
            lines.append("   ")
            lines.append("{broken")
            lines.append(json.dumps({"frame": "top", "candidates": [{"tag": "a", "x": 1, "y": 1, "w": 1, "h": 1}],
                                     "meta": {"never": True}}))
    with open(os.path.join(OUT, "data", "dom_dump", "bet_dump.jsonl"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")

    def fx(cx):
        return round(1.25 * cx + 100)

    def fy(cy):
        return round(1.25 * cy + 200)

    page = {p[0]: (p[1] + p[3] / 2, p[2] + p[4] / 2) for p in PAGE}
    red, black = page["betPlace.spots50x50-red"], page["betPlace.spots50x50-black"]
    d1, c1 = page["betPlace.dozen-1st12"], page["betPlace.column-1"]
    s49 = page["betPlace.line-4-5-6-7-8-9"]
    cal = {
        "roi_result": {"x": 10, "y": 20, "width": 23, "height": 23, "name": "resultado"},
        "red_position": {"x": fx(red[0]), "y": fy(red[1]), "name": "red"},
        "black_position": {"x": fx(black[0]) + 2, "y": fy(black[1]), "name": "black"},
        "low_position": {"x": 0, "y": 0, "name": "low"},
        "odd_position": None,
        "confirm_bet": {"x": 0, "y": 0, "name": "confirmar"},
        "dozens": {"1-12": {"x": fx(d1[0]), "y": fy(d1[1]) - 1, "name": "duzia_1-12"},
                   "13-24": {"x": 0, "y": 0, "name": "duzia_13-24"}},
        "columns": {"col_1": {"x": fx(c1[0]), "y": fy(c1[1]), "name": "coluna_col_1"}},
        "double_streets": {"4-9": {"x": fx(s49[0]), "y": fy(s49[1]), "name": "linha_4-9"},
                           "10-15": {"x": 0, "y": 0, "name": "linha_10-15"}},
        "chips": {"5": {"x": 0, "y": 0, "name": "ficha_5"}, "5000": {"x": 1700, "y": 990, "name": "ficha_5000"},
                  "2.5": {"x": 777, "y": 888, "name": "ficha_2.5"}},
        "bet_chip": "2.5",
        "target_window_title": "Mesa Roleta — ção",
        "delay_after_result": 3.0,
    }
    with open(os.path.join(OUT, "config", "calibration.json"), "w", encoding="utf-8") as f:
        json.dump(cal, f, indent=2, ensure_ascii=False)

    live = {"locators": [{"loc": p[0], "x": p[1], "y": p[2], "w": p[3], "h": p[4]} for p in PAGE] +
            [{"loc": "", "x": 1, "y": 1, "w": 1, "h": 1}, {"x": 3}],
            "table_url": "https://mesa.invalid/iframe", "top_geom": {"sx": 120, "sy": 40, "dpr": 1.25,
                                                                      "has_top": True}, "frames": 2}
    with open(os.path.join(OUT, "live_snapshot.json"), "w", encoding="utf-8") as f:
        json.dump(live, f, indent=2, ensure_ascii=False)
    return cal, live


def dump(name, value):
    with open(os.path.join(OUT, "expected", name), "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2, ensure_ascii=False)


def main():
    cal, live = write_inputs()
    dm = build_dom_map(os.path.join(OUT, "data", "dom_dump", "bet_dump.jsonl"), OUT)
    dump("playtech_dom_map.json", dm)
    aff, fit = solve_affine(dm, cal)
    dump("calibration_auto.json", side_file(dm, aff, fit))
    dump("calibration.offline.json", apply_and_fill(cal, dm, aff)[0])

    lm = build_live_map(live["locators"])
    laff, lfit = solve_affine(lm, cal)
    dom_chips = {}
    for loc in lm["chips"]:
        c = center(lm, loc)
        dom_chips[chip_reais_key(loc)] = [c[0], c[1]]
    top = live["top_geom"]
    base = {"affine": laff, "sx": top["sx"], "sy": top["sy"], "dpr": top["dpr"], "dom_chips": dom_chips, "ts": STAMP,
            "table_page": urllib.parse.urlsplit(live["table_url"])._replace(path="", query="", fragment="").geturl()}
    dump("live_baseline.json", base)
    lcal = apply_and_fill(cal, lm, laff)[0]
    dump("calibration.live.json", lcal)
    dump("calibration.chipprop.json", propagate(copy.deepcopy(lcal), base, lcal["bet_chip"]))
    print("max offline", fit["max"], "live", lfit["max"])


if __name__ == "__main__":
    main()
