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
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

GCC_ONLY = ("-Winvalid-pch", "-Wno-maybe-uninitialized", "-fno-sanitize-recover=undefined")


def clang_args(entry, clang):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [clang]
    skip = False
    for i, a in enumerate(args[1:], start=1):
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a in GCC_ONLY or a.startswith("-fsanitize") or a == "-Werror":
            continue
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            # clang takes the gcc .gch beside the header for its own and fails: read a
            # copy of the header, which has no .gch beside it.
            out += ["-include", plain_copy(args[i + 1])]
            skip = True
            continue
        out.append(a)
    return out + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror"]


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

    def output_of(e):
        args = shlex.split(e["command"]) if "command" in e else e["arguments"]
        return args[args.index("-o") + 1] if "-o" in args else ""

    units = [e for e in entries if output_of(e).startswith(marker)]
    # A large library is checked in shards (every shards-th unit), so ctest spreads it over the cores.
    units = sorted(units, key=lambda e: e["file"])[shard::shards]
    if not units:
        print(f"thread_safety_check: no translation unit of {target} in {db}", file=sys.stderr)
        return 2

    def run(e):
        r = subprocess.run(clang_args(e, clang), cwd=e["directory"], capture_output=True, text=True)
        return e["file"], r.returncode, r.stderr

    failed = 0
    jobs = int(os.environ.get("KVARO_TSA_JOBS", "1"))
    with ThreadPoolExecutor(jobs) as pool:
        for path, code, err in pool.map(run, units):
            if code != 0:
                failed += 1
                print(f"--- {path}\n{err}")
    print(f"thread_safety_check: {target} {shard}/{shards}: {len(units)} units, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
