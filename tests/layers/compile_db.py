#!/usr/bin/env python3
"""The build's compile_commands.json, one entry per source file.

A unity build lists its batches (Unity/unity_*.cxx, each including a few .cpp),
not the sources; the checks that look at one source at a time take each source
out of its batch with the batch's own command. Used as a module by the layer
checks, and as a tool by tools/tidy.sh:

  compile_db.py split <compile_commands.json> <out folder> [--clang] [--batches [--clang-pch] [--merge n
                [--apart <list>]]] [--shard k/n] [--root <folder>]
  compile_db.py tidy-log <run-clang-tidy log> <failed list> <kept log>

writes <out folder>/compile_commands.json with one entry per source under src/ (or under --root)
(with --batches, the build's own translation units that compile sources of src/,
unity batches kept whole: the heavy headers are read once per batch; with --merge n,
neighbouring batches of a library read together up to n sources, see merge_batches,
and with --apart as well, the merged units of the shard that the file <list> names, one a
line, read batch by batch, and no other unit);
with --clang, for clang tools: without gcc's precompiled header (clang cannot
read it), gcc's own options and -Werror (clang's warnings reach further than
gcc's and are not what those tools check); with --clang-pch as well, a unit the
build compiles with gcc's precompiled header reads a clang one of the same
headers in its place, made with the unit's own options beside the compile commands
(tidy_pch/, kept for every shard and later run while the files it was made from are
unchanged), and --shard takes the k-th of n runs of the units, those of one set of
options side by side; otherwise --shard takes every n-th source from the k-th on.
"""
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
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


def entry_path(entry):
    path = entry["file"]
    return path if os.path.isabs(path) else os.path.join(entry["directory"], path)


def sources_of(entry):
    """The source files the entry compiles: a unity batch's includes, or its own file."""
    path = entry_path(entry)
    if "/Unity/unity_" not in path:
        return [path]
    with open(path) as f:
        return UNITY_INCLUDE.findall(f.read())


COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
# What a file reads differently as the main file of its unit than as one included.
MAIN_FILE_ONLY = re.compile(r"#\s*pragma\s+(once|GCC\s+system_header)|__INCLUDE_LEVEL__|__BASE_FILE__")


def opening_source(entry):
    """The source a unity batch opens with, when the batch reads nothing before it.

    The batch's unit then holds exactly what that source compiled alone holds (the
    same command, the precompiled header, then the source's own text), followed by
    the other sources: the build's compile of the batch has checked it alone. None
    when anything else comes first, or when the source uses what depends on being
    the main file."""
    path = entry_path(entry)
    if "/Unity/unity_" not in path:
        return None
    with open(path) as f:
        text = COMMENT.sub("", f.read()).lstrip()
    m = UNITY_INCLUDE.match(text)
    if not m:
        return None
    try:
        with open(m.group(1)) as f:
            if MAIN_FILE_ONLY.search(f.read()):
                return None
    except OSError:
        return None
    return m.group(1)


GCC_ONLY = ("-Winvalid-pch", "-Wno-maybe-uninitialized", "-fno-sanitize-recover=undefined",
            "-fvect-cost-model=dynamic")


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
        if for_clang and (a in GCC_ONLY or a == "-Werror" or a.startswith(("-fsanitize", "--param="))):
            continue
        out.append(a)
    return out + [source]


def per_source(entries, src_root, no_pch=False, for_clang=False, batched_only=False):
    """One entry per source file below src_root: (target, source, arguments, directory), sorted by source.

    With batched_only, a source the build already compiles as it would alone is left out:
    one whose chosen entry compiles it and nothing else, or one that opens its batch
    (see opening_source)."""
    seen = {}
    # A source some other target also builds (the sanitizer copies of the engine) is
    # taken with its library's own command.
    for e in sorted(entries, key=lambda e: ("san" in target_of(e), target_of(e))):
        sources = sources_of(e)
        first = opening_source(e) if batched_only else None
        for source in sources:
            if source.startswith(src_root + os.sep) and source not in seen:
                seen[source] = None if batched_only and (len(sources) == 1 or source == first) else (
                    target_of(e), source, command_for(e, source, no_pch or for_clang, for_clang), e["directory"])
    return [seen[k] for k in sorted(seen) if seen[k]]


def clang_pch(entry, args, pch_dir):
    """For clang tools: args reading, in place of gcc's precompiled header, a clang one of the
    same headers made with the same options, and that header to make, or (args, None) when the
    entry has no precompiled header. The header is (path of the .pch, header, arguments)."""
    original = arguments(entry)
    header = next((original[i + 1] for i, a in enumerate(original[:-1])
                   if a == "-include" and original[i + 1].endswith("cmake_pch.hxx")), None)
    if header is None:
        return args, None
    options = args[:-1]
    key = hashlib.sha256(json.dumps([options, header]).encode()).hexdigest()[:16]
    pch = os.path.join(pch_dir, key + ".pch")
    return options + ["-include-pch", pch, args[-1]], (pch, header, tuple(options))


def _inputs_of(depfile, directory):
    """The files a make-style dependency file names after its target, each with its size and time."""
    with open(depfile) as f:
        text = f.read().replace("\\\n", " ")
    paths = [os.path.join(directory, p) for p in shlex.split(text.split(":", 1)[1])] if ":" in text else []
    return [[p, os.stat(p).st_size, os.stat(p).st_mtime_ns] for p in paths]


def _still_fresh(pch):
    """A header made by an earlier run stands while every file it was made from is as it was then."""
    try:
        with open(pch + ".inputs") as f:
            inputs = json.load(f)
        return os.path.exists(pch) and all(
            os.stat(p).st_size == size and os.stat(p).st_mtime_ns == mtime for p, size, mtime in inputs)
    except (OSError, ValueError, TypeError):
        return False


def make_pchs(pchs, directory_of, jobs):
    """Makes each clang precompiled header once (pch, header, options); returns the failures' errors.

    The headers live beside the build's compile commands and serve every shard and every later run:
    a header whose files (the headers it reads, the compiler, its options through its name) are
    unchanged is kept, and shards that need one at the same time make it once, under a lock."""
    import fcntl
    from concurrent.futures import ThreadPoolExecutor

    def make(item):
        pch, header, options = item
        with open(pch + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if _still_fresh(pch):
                return ""
            made, deps = f"{pch}.{os.getpid()}", f"{pch}.{os.getpid()}.d"
            # The header's own warnings are the libraries', not findings.
            r = subprocess.run(["clang++", *options[1:], "-w", "-x", "c++-header", header, "-o", made,
                                "-MD", "-MF", deps], cwd=directory_of[pch], capture_output=True, text=True)
            if r.returncode != 0:
                for leftover in (made, deps):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                return f"{header} ({pch}):\n{r.stderr}"
            inputs = _inputs_of(deps, directory_of[pch])
            compiler = shutil.which("clang++")
            if compiler:
                real = os.path.realpath(compiler)
                inputs.append([real, os.stat(real).st_size, os.stat(real).st_mtime_ns])
            os.remove(deps)
            os.replace(made, pch)
            with open(pch + ".inputs", "w") as f:
                json.dump(inputs, f)
            return ""

    with ThreadPoolExecutor(jobs) as pool:
        return [e for e in pool.map(make, sorted(pchs)) if e]


def batches(entries, src_root, for_clang=False, with_entry=False):
    """The entries that compile sources below src_root, as they are: (target, file, arguments, directory).

    A source that several targets compile (a test that builds one of the program's
    sources beside its own) is read in the first target's entry, as per_source takes
    it; an entry left with no source of its own is not read again."""
    owner = {}
    for i, e in sorted(enumerate(entries), key=lambda ie: ("san" in target_of(ie[1]), target_of(ie[1]), ie[0])):
        if "san" not in target_of(e):
            for s in sources_of(e):
                if s.startswith(src_root + os.sep):
                    owner.setdefault(s, i)
    owners = set(owner.values())
    out = []
    for i, e in sorted(enumerate(entries), key=lambda ie: ie[1]["file"]):
        if i not in owners:
            continue
        args = command_for(e, e["file"], for_clang, for_clang)
        out.append((target_of(e), e["file"], args, e["directory"]) + ((e,) if with_entry else ()))
    return out


LIBRARY = re.compile(r"kvaro_[a-z_]+")
# Headers that leave macros behind (X11's COUNT, None, Status, ...; Tk's headers include
# X11's) which break headers read after them: a batch that includes one ends its merged unit.
MACRO_HEADER = re.compile(r"^\s*#\s*include\s*<(X11/[^>]+|tk\.h|tcl\.h)>", re.M)


def leaves_macros(sources):
    for source in sources:
        try:
            with open(source, errors="replace") as f:
                if MACRO_HEADER.search(f.read()):
                    return True
        except OSError:
            return True
    return False


def merge_batches(entries, out_dir, merge, parts=None):
    """The entries with neighbouring unity batches of one library and one command read together,
    up to `merge` sources in one unit: clang-tidy walks every header of a unit, and the library
    headers are most of a small batch's cost there. Each merged unit is written to
    out_dir/tidy_batches/<library>/Unity/ (inside the build folder, so that clang-tidy finds the
    repository's .clang-tidy above it), whole, so runs side by side may write it. parts, when
    given, maps each merged unit's file to the batches it holds."""
    runs = {}  # library -> [[command, first entry's index, sources, batch files, closed]]
    taken = set()
    for i, e in sorted(enumerate(entries), key=lambda ie: entry_path(ie[1])):
        target, path = target_of(e), entry_path(e)
        if "/Unity/unity_" not in path or not LIBRARY.fullmatch(target) or "san" in target:
            continue
        sources = sources_of(e)
        common = command_for(e, "")
        chunks = runs.setdefault(target, [])
        last = chunks[-1] if chunks else None
        if last and not last[4] and last[0] == common and len(last[2]) + len(sources) <= merge:
            last[2].extend(sources)
            last[3].append(path)
            last[4] = leaves_macros(sources)
            taken.add(i)
        else:
            chunks.append([common, i, list(sources), [path], leaves_macros(sources)])
    out = []
    for target, chunks in sorted(runs.items()):
        for _, first, sources, paths, _ in chunks:
            if len(paths) == 1:
                continue
            taken.add(first)
            folder = os.path.join(out_dir, "tidy_batches", target, "Unity")
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, os.path.basename(paths[0]))
            temporary = f"{path}.{os.getpid()}"
            with open(temporary, "w") as f:
                f.write("".join(f'#include "{s}"\n' for s in sources))
            os.replace(temporary, path)
            if parts is not None:
                parts[path] = paths
            e = entries[first]
            args = [path if a == e["file"] or a == entry_path(e) else a for a in arguments(e)]
            out.append({"directory": e["directory"], "file": path, "arguments": args})
    return [e for i, e in enumerate(entries) if i not in taken] + out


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


def split_tidy_log(log, failed_path, kept_path):
    """run-clang-tidy's log cut into its units (each opens with the clang-tidy command, whose last
    word is the unit's file): the units that did not compile go to failed_path, one a line, and
    the output of every other unit to kept_path."""
    sections, current = [], None
    for line in open(log, errors="replace"):
        plain = re.sub(r"\x1b\[[0-9;]*m", "", line)
        words = plain.split()
        if words and os.path.basename(words[0]).startswith("clang-tidy") and len(words) > 1:
            current = [words[-1], []]
            sections.append(current)
        elif current is not None:
            current[1].append(plain)
    failed = [unit for unit, text in sections if any(l.rstrip().endswith("[clang-diagnostic-error]") for l in text)]
    with open(failed_path, "w") as f:
        f.write("".join(unit + "\n" for unit in failed))
    with open(kept_path, "w") as f:
        f.write("".join(l for unit, text in sections if unit not in failed for l in text))
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "tidy-log":
        return split_tidy_log(*sys.argv[2:])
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
    os.makedirs(out_dir, exist_ok=True)
    if "--batches" in options:
        merge = int(options[options.index("--merge") + 1]) if "--merge" in options else 0
        parts = {}
        entries = merge_batches(entries, os.path.dirname(os.path.abspath(db)), merge, parts)
    if "--batches" in options and "--clang-pch" in options:
        # Units of one set of options share one precompiled header: a shard takes a run of
        # them in that order, so that it makes as few headers as it can.
        pch_dir = os.path.join(os.path.dirname(os.path.abspath(db)), "tidy_pch")
        os.makedirs(pch_dir, exist_ok=True)
        units, pchs, directory_of = [], set(), {}
        for t, f, a, d, e in batches(entries, src_root, for_clang=True, with_entry=True):
            a, pch = clang_pch(e, a, pch_dir)
            units.append((pch[0] if pch else "", t, f, a, d, pch))
        units.sort(key=lambda u: (u[0], u[2]))
        units = units[shard * len(units) // shards:(shard + 1) * len(units) // shards]
        if "--apart" in options:
            # The merged units named, each read again as the batches it holds.
            with open(options[options.index("--apart") + 1]) as f:
                apart = set(f.read().split())
            units = [(k, t, part, [part if a == f else a for a in args], d, pch)
                     for k, t, f, args, d, pch in units if f in apart for part in parts.get(f, [f])]
        for *_, d, pch in units:
            if pch:
                pchs.add(pch)
                directory_of[pch[0]] = d
        errors = make_pchs(pchs, directory_of, int(os.environ.get("KVARO_TIDY_JOBS", "1")))
        if errors:
            print("compile_db.py: cannot make the precompiled header\n" + "\n".join(errors), file=sys.stderr)
            return 1
        units = [(t, f, a, d) for _, t, f, a, d, _ in units]
    elif "--batches" in options:
        units = batches(entries, src_root, for_clang="--clang" in options)[shard::shards]
    else:
        units = per_source(entries, src_root, for_clang="--clang" in options)[shard::shards]
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump([{"directory": d, "file": s, "arguments": a} for _, s, a, d in units], f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
