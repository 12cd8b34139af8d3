#!/usr/bin/env python3
"""Clang's thread-safety analysis over one library of src/, syntax only.

Reads the build's compile_commands.json, takes the translation units of the given
target (unity batches included) and compiles each with clang, -fsyntax-only
-Wthread-safety -Werror, reporting nothing else. Exits non-zero on any finding,
printing clang's diagnostics. gcc's own options that clang does not know are
dropped; the precompiled header is read as the plain header it was made from.
"""
import atexit
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compile_db  # noqa: E402


def clang_args(entry, clang):
    args = compile_db.command_for(entry, entry["file"], for_clang=True, pch_header=plain_copy)
    return [clang] + args[1:] + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror"]


SCRATCH = tempfile.mkdtemp(prefix="kvaro-tsa-")
COPYING = threading.Lock()
atexit.register(shutil.rmtree, SCRATCH, True)


def plain_copy(header):
    folder = os.path.join(SCRATCH, hashlib.sha256(header.encode()).hexdigest()[:16])
    copy = os.path.join(folder, "cmake_pch.hxx")
    with COPYING:
        if not os.path.exists(copy):
            os.makedirs(folder, exist_ok=True)
            shutil.copyfile(header, copy)
    return copy


def shared_headers(units, commands):
    """Units that read the same precompiled header with the same options parse it once.

    The header (the standard library, JSON and fmt: no code of src/) becomes one clang
    precompiled header per such group, which every unit of the group reads in place of
    the plain copy; the analysis of the units' own code is the same. Changes commands
    in place and returns, per changed unit, the plain command to fall back on."""
    groups = {}
    for e in units:
        args = commands[id(e)]
        if "-include" not in args:
            continue
        rest = tuple(a for a in args if a != e["file"])
        groups.setdefault((e["directory"], rest), []).append(e)
    fallback = {}
    for (directory, rest), members in groups.items():
        if len(members) < 2:
            continue
        rest = list(rest)
        at = rest.index("-include")
        header = rest[at + 1]
        pch = os.path.join(SCRATCH, hashlib.sha256(repr((directory, rest)).encode()).hexdigest()[:16] + ".pch")
        build = [a for a in rest[:at] + rest[at + 2 :] if a != "-fsyntax-only"]
        build += ["-x", "c++-header", header, "-o", pch]
        if subprocess.run(build, cwd=directory, capture_output=True).returncode != 0:
            continue
        for e in members:
            plain = commands[id(e)]
            fallback[id(e)] = plain
            i = plain.index("-include")
            commands[id(e)] = plain[:i] + ["-include-pch", pch] + plain[i + 2 :]
    return fallback


def main():
    if len(sys.argv) not in (4, 5):
        print("usage: thread_safety_check.py <compile_commands.json> <clang++> <target> [<shard>/<shards>]",
              file=sys.stderr)
        return 2
    db, clang, target = sys.argv[1:4]
    shard, shards = (int(n) for n in sys.argv[4].split("/")) if len(sys.argv) == 5 else (0, 1)
    entries = json.load(open(db))
    marker = f"CMakeFiles/{target}.dir/"
    units = [e for e in entries if compile_db.output_of(e).startswith(marker)]
    # A large library is checked in shards (every shards-th unit), so ctest spreads it over the cores.
    units = sorted(units, key=lambda e: e["file"])[shard::shards]
    if not units:
        print(f"thread_safety_check: no translation unit of {target} in {db}", file=sys.stderr)
        return 2

    commands = {id(e): clang_args(e, clang) for e in units}
    shared = shared_headers(units, commands)

    def run(e):
        r = subprocess.run(commands[id(e)], cwd=e["directory"], capture_output=True, text=True)
        if r.returncode != 0 and id(e) in shared:
            # Whatever went wrong, the unit's verdict is that of the plain header.
            r = subprocess.run(shared[id(e)], cwd=e["directory"], capture_output=True, text=True)
        return e["file"], r.returncode, r.stderr

    failed = compile_db.run_all(units, run, int(os.environ.get("KVARO_TSA_JOBS", "1")),
                                lambda path, err: print(f"--- {path}\n{err}"))
    print(f"thread_safety_check: {target} {shard}/{shards}: {len(units)} units, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
