#!/usr/bin/env python3
"""The build's compile_commands.json, one entry per source file.

A unity build lists its batches (Unity/unity_*.cxx, each including a few .cpp),
not the sources; the checks that look at one source at a time take each source
out of its batch with the batch's own command. Used as a module by the layer
checks, and as a tool by tools/tidy.sh:

  compile_db.py split <compile_commands.json> <out folder> [--clang] [--batches] [--shard k/n] [--root <folder>]

writes <out folder>/compile_commands.json with one entry per source under src/ (or under --root)
(with --batches, the build's own translation units that compile sources of src/,
unity batches kept whole: the heavy headers are read once per batch);
with --clang, for clang tools: without gcc's precompiled header (clang cannot
read it), gcc's own options and -Werror (clang's warnings reach further than
gcc's and are not what those tools check); with --shard, only every n-th source
from the k-th on.
"""
import json
import os
import re
import shlex
import sys

UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"\s*$', re.M)


def arguments(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def output_of(entry):
    args = arguments(entry)
    return args[args.index("-o") + 1] if "-o" in args else ""


def target_of(entry):
    """The CMake target whose object the entry builds (CMakeFiles/<target>.dir/...)."""
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output_of(entry))
    return m.group(1) if m else ""


def sources_of(entry):
    """The source files the entry compiles: a unity batch's includes, or its own file."""
    path = entry["file"]
    if not os.path.isabs(path):
        path = os.path.join(entry["directory"], path)
    if "/Unity/unity_" not in path:
        return [path]
    with open(path) as f:
        return UNITY_INCLUDE.findall(f.read())


GCC_ONLY = ("-Winvalid-pch", "-Wno-maybe-uninitialized", "-fno-sanitize-recover=undefined")


def command_for(entry, source, no_pch=False, for_clang=False, pch_header=None):
    """The entry's arguments compiling `source` alone, without -o, -c and the dependency files.

    pch_header, when given, maps the precompiled header's path to the one to read instead."""
    args = arguments(entry)
    out = [args[0]]
    skip = False
    for i, a in enumerate(args[1:], start=1):
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a == entry["file"]:
            continue
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx") and (no_pch or pch_header):
            if pch_header:
                out += ["-include", pch_header(args[i + 1])]
            skip = True
            continue
        if no_pch and a == "-Winvalid-pch":
            continue
        if for_clang and (a in GCC_ONLY or a == "-Werror" or a.startswith("-fsanitize")):
            continue
        out.append(a)
    return out + [source]


def per_source(entries, src_root, no_pch=False, for_clang=False, batched_only=False):
    """One entry per source file below src_root: (target, source, arguments, directory), sorted by source.

    With batched_only, a source whose chosen entry compiles it and nothing else is left out:
    the build itself compiles it alone, with that very command."""
    seen = {}
    # A source some other target also builds (the sanitizer copies of the engine) is
    # taken with its library's own command.
    for e in sorted(entries, key=lambda e: ("san" in target_of(e), target_of(e))):
        sources = sources_of(e)
        for source in sources:
            if source.startswith(src_root + os.sep) and source not in seen:
                seen[source] = None if batched_only and len(sources) == 1 else (
                    target_of(e), source, command_for(e, source, no_pch or for_clang, for_clang), e["directory"])
    return [seen[k] for k in sorted(seen) if seen[k]]


def batches(entries, src_root, for_clang=False):
    """The entries that compile sources below src_root, as they are: (target, file, arguments, directory)."""
    out = []
    for e in sorted(entries, key=lambda e: e["file"]):
        if "san" in target_of(e) or not any(s.startswith(src_root + os.sep) for s in sources_of(e)):
            continue
        args = command_for(e, e["file"], for_clang, for_clang)
        out.append((target_of(e), e["file"], args, e["directory"]))
    return out


def run_all(units, run, jobs, report):
    """run(unit) -> (name, returncode, text) over units on `jobs` threads; report(name, text) for each
    failure, in order. Returns how many failed."""
    from concurrent.futures import ThreadPoolExecutor

    failed = 0
    with ThreadPoolExecutor(jobs) as pool:
        for name, code, text in pool.map(run, units):
            if code != 0:
                failed += 1
                report(name, text)
    return failed


def main():
    if len(sys.argv) < 4 or sys.argv[1] != "split":
        print("usage: " + next(line.strip() for line in __doc__.splitlines() if "compile_db.py split" in line),
              file=sys.stderr)
        return 2
    db, out_dir, options = sys.argv[2], sys.argv[3], sys.argv[4:]
    shard, shards = 0, 1
    if "--shard" in options:
        shard, shards = (int(n) for n in options[options.index("--shard") + 1].split("/"))
    src_root = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "src")
    if "--root" in options:
        src_root = os.path.abspath(options[options.index("--root") + 1])
    entries = json.load(open(db))
    if "--batches" in options:
        units = batches(entries, src_root, for_clang="--clang" in options)[shard::shards]
    else:
        units = per_source(entries, src_root, for_clang="--clang" in options)[shard::shards]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump([{"directory": d, "file": s, "arguments": a} for _, s, a, d in units], f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
