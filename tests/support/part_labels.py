#!/usr/bin/env python3
"""Writes the labels and time-outs of a test executable's parts for ctest.

An executable built from several parts (kvaro_test_parts in CMakeLists.txt) lists
its cases with the file each is defined in; every case of a part's source gets the
part's labels and time-out, the others keep the executable's. A part source that
defines no case fails, so a part cannot lose its cases to a mistyped path.

  part_labels.py [--runner <program>] <executable> <discovered tests .cmake> <parts file> <output .cmake>

An executable whose cases run in a runner (the offline runner, a display of their
own) lists them through it.

The discovered tests are the file gtest_discover_tests writes after the link: its
add_test lines give each case's ctest name with the gtest filter that runs it.

The parts file has one line per source: <labels, ';'-separated>|<time-out>|<source>.
"""
import json
import os
import re
import subprocess
import sys


def cmake_name(name):
    # A bracket argument holds any text but its own closing bracket.
    level = "="
    while f"]{level}]" in name:
        level += "="
    return f"[{level}[{name}]{level}]"


def main():
    args = sys.argv[1:]
    runner = []
    if args[:1] == ["--runner"] and len(args) > 1:
        runner, args = args[1:2], args[2:]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    exe, discovered, parts_file, out = args
    # gtest's name of a case -> ctest's (typed and value-parameterized cases read otherwise).
    ctest_names = {}
    add_test = re.compile(r"add_test\(\[(=*)\[(.*?)\]\1\].*?\[(=*)\[--gtest_filter=(.*?)\]\3\]")
    for m in add_test.finditer(open(discovered, encoding="utf-8").read()):
        ctest_names[m.group(4)] = m.group(2)
    parts = {}
    for line in open(parts_file, encoding="utf-8").read().splitlines():
        if line.strip():
            labels, timeout, source = line.split("|", 2)
            parts[os.path.realpath(source)] = (labels, timeout)

    # Next to the output: a runner may give its cases a /tmp of their own.
    listing = out + ".list.json"
    if os.path.exists(listing):
        os.remove(listing)
    r = subprocess.run(runner + [exe, "--gtest_list_tests", f"--gtest_output=json:{listing}"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0 or not os.path.exists(listing):
        print(f"part_labels: {exe} did not list its cases ({r.returncode})\n{r.stderr}", file=sys.stderr)
        return 1
    suites = json.load(open(listing, encoding="utf-8"))["testsuites"]

    cases = {}
    for suite in suites:
        for case in suite["testsuite"]:
            source = os.path.realpath(case.get("file", ""))
            if source in parts:
                name = f"{suite['name']}.{case['name']}"
                if name not in ctest_names:
                    print(f"part_labels: {name} is not among the cases ctest knows ({discovered})", file=sys.stderr)
                    return 1
                cases.setdefault(source, []).append(ctest_names[name])
    empty = sorted(s for s in parts if s not in cases)
    if empty:
        print(f"part_labels: {exe}: no case comes from {', '.join(empty)}", file=sys.stderr)
        return 1

    # Read inside the executable's labels file, whose kvaro_other_tests keeps the cases
    # that take the executable's labels.
    text = "".join(
        f"list(REMOVE_ITEM kvaro_other_tests {' '.join(cmake_name(n) for n in names)})\n"
        f"set_tests_properties({' '.join(cmake_name(n) for n in names)}\n"
        f"  PROPERTIES LABELS \"{parts[source][0]}\" TIMEOUT {parts[source][1]})\n"
        for source, names in sorted(cases.items()))
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
