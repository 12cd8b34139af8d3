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

    def run(e):
        r = subprocess.run(clang_args(e, clang), cwd=e["directory"], capture_output=True, text=True)
        return e["file"], r.returncode, r.stderr

    failed = compile_db.run_all(units, run, int(os.environ.get("KVARO_TSA_JOBS", "1")),
                                lambda path, err: print(f"--- {path}\n{err}"))
    print(f"thread_safety_check: {target} {shard}/{shards}: {len(units)} units, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
