#!/usr/bin/env bash
# Writes src/app/startup_order.txt: the program's own functions that its start
# runs until the main window shows ("Janela principal pronta."), and the few its
# end runs when closed right then (they keep the list whole for the work that
# goes on just after the window shows), in callgrind's order. The program's link
# places them first in its code (see the kvaro target in CMakeLists.txt), which
# keeps the start's code on few pages. Run it on a Release build after a change
# that moves much of the start's work.
# Needs valgrind (scripts/setup installs it).
# Usage: tools/startup_order.sh <program folder with one profile> [build folder, default build]
#   e.g. the copy bench/window's benchmark leaves in /tmp (kvaro-bench-<pid>).
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:?program folder with one profile}
build=${2:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$folder" "$work/program"
rm -rf "$work/program/logs"
cp "$build/kvaro/kvaro" "$work/program/kvaro"
xvfb-run -a -s "-screen 0 1920x1080x24" python3 - "$work" <<'PY'
import os, signal, subprocess, sys
work = sys.argv[1]
p = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                      "--callgrind-out-file=" + work + "/cg.out", work + "/program/kvaro"],
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
seen = b""
while b"Janela principal pronta." not in seen:
    chunk = p.stdout.read1(4096)
    if not chunk:
        sys.exit("the program ended before its main window")
    seen += chunk
p.send_signal(signal.SIGTERM)
p.wait()
PY
python3 - "$work" > src/app/startup_order.txt <<'PY'
import re, sys
work = sys.argv[1]
names, objects, out, seen = {}, {}, [], set()
current = None
entry = re.compile(r"(c?ob|c?fn)=\((\d+)\)(.*)")
for line in open(work + "/cg.out", errors="replace"):
    m = entry.match(line)
    if not m:
        continue
    kind, key, text = m.groups()
    table = objects if kind.endswith("ob") else names
    if text.strip():
        table[key] = text.strip()
    if kind == "ob":
        current = table.get(key)
    elif kind == "fn" and current and current.endswith("/program/kvaro"):
        name = re.sub(r"'\d+$", "", table.get(key, ""))
        # Addresses without a symbol cannot be placed.
        if name and not name.startswith("0x") and name not in seen:
            seen.add(name)
            out.append(name)
print("\n".join(out))
PY
wc -l src/app/startup_order.txt
