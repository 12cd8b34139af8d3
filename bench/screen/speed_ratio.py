#!/usr/bin/env python3
"""Runs two builds of bench_screen_speed in turns and prints each figure as a ratio.

    speed_ratio.py OLD_BINARY NEW_BINARY [--rounds N] [--filter REGEX]

Each round runs the older build, then this one (the order swapped every other round),
on the set in KVARO_SCREEN_SET. Per benchmark and counter the script prints the median
of each build's figures over the rounds and the median of the per-round ratios (new over
old): on a shared machine a ratio measured in one round is steadier than either figure.
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, bench_filter):
    out = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_filter={bench_filter}"],
        check=True, capture_output=True, text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            print(f"{binary}: {b['name']}: {b.get('error_message')}", file=sys.stderr)
            continue
        for k, v in b.items():
            if k.endswith("_ms"):
                figures[(b["name"].split("/iterations")[0], k)] = v
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--filter", default=".")
    args = ap.parse_args()
    rounds = []
    for r in range(args.rounds):
        order = [("old", args.old), ("new", args.new)]
        if r % 2:
            order.reverse()
        got = {name: run(binary, args.filter) for name, binary in order}
        rounds.append(got)
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    keys = sorted(set(rounds[0]["old"]) & set(rounds[0]["new"]))
    print(f"{'benchmark':34} {'counter':18} {'old ms':>9} {'new ms':>9} {'ratio':>6}  per round")
    for key in keys:
        old = [g["old"][key] for g in rounds if key in g["old"]]
        new = [g["new"][key] for g in rounds if key in g["new"]]
        ratios = [g["new"][key] / g["old"][key] for g in rounds
                  if key in g["old"] and key in g["new"] and g["old"][key] > 0]
        print(f"{key[0]:34} {key[1]:18} {statistics.median(old):9.2f} {statistics.median(new):9.2f} "
              f"{statistics.median(ratios):6.2f}  {' '.join(f'{x:.2f}' for x in ratios)}")
    # Figures only this build has (the time until a filing's limits are in force).
    for key in sorted(set(rounds[0]["new"]) - set(rounds[0]["old"])):
        new = [g["new"][key] for g in rounds if key in g["new"]]
        print(f"{key[0]:34} {key[1]:18} {'-':>9} {statistics.median(new):9.2f}")


if __name__ == "__main__":
    main()
