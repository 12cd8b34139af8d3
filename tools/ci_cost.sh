#!/usr/bin/env bash
# Measures what a clean CI run costs: a copy of the working tree (without its
# build folders and .git) runs .ci/run from scratch without ccache, under
# /usr/bin/time. Prints the wall time of .ci/run and of its phases (the lines
# test.sh prints), the CPU it used, the ten costliest build steps of each build
# and the ten costliest tests of each pass, and every test that needed its
# second run. The CPU of .ci/run is given twice: what /usr/bin/time counts (the
# processes .ci/run waited for) and the busy time of the cores it may run on, which
# also holds the processes that outlived their parent (a browser whose driver was
# killed is reaped by init, and /usr/bin/time never sees it); on a machine whose
# other work keeps off those cores the second is the whole cost. Pin it to the
# cores of the machine to measure, e.g.
#   taskset -c 0,1 tools/ci_cost.sh "${TMPDIR:-/tmp}/kvaro_ci_cost"     (two cores)
# Usage: tools/ci_cost.sh [work folder, default kvaro_ci_cost in the temporary folder]
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-${TMPDIR:-/tmp}/kvaro_ci_cost}
rm -rf "$work" && mkdir -p "$work"
tar --exclude=./build --exclude=./build-asan --exclude=./build-tidy --exclude=./.git -cf - . | tar -xf - -C "$work"
cd "$work"
export CCACHE_DISABLE=1
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
# Busy clock ticks (all but idle and iowait) of the cores this script may run on.
cores=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
busy_ticks() {
  awk -v list="$cores" '
    BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) { m = split(parts[i], r, "-");
              for (c = r[1]; c <= (m > 1 ? r[2] : r[1]); c++) allowed["cpu" c] = 1 } }
    ($1 in allowed) { t += $2 + $3 + $4 + $7 + $8 } END { print t }' /proc/stat
}
busy_before=$(busy_ticks)
rc=0
/usr/bin/time -f "%e %U %S" -o "$work/time_ci" bash .ci/run >"$work/log_ci" 2>&1 || rc=$?
read -r wall user sys < <(tail -n 1 "$work/time_ci")
busy=$(( $(busy_ticks) - busy_before ))
grep '^test.sh:' "$work/log_ci" || true
[[ $rc -eq 0 ]] || echo ".ci/run failed with status $rc (see $work/log_ci)"
python3 - "$work" <<'PY'
import os, re, sys
work = sys.argv[1]
for build in ("build", "build-asan"):
    log = os.path.join(work, build, ".ninja_log")
    if not os.path.exists(log):
        continue
    steps = {}
    for line in open(log):
        if line.startswith("#"):
            continue
        start, end, _, out, _ = line.rstrip("\n").split("\t")
        steps[out] = (int(end) - int(start)) / 1000
    print(f"{build}: {len(steps)} steps, {sum(steps.values()):.0f} s of step time; the ten largest:")
    for out, s in sorted(steps.items(), key=lambda kv: -kv[1])[:10]:
        print(f"  {s:7.1f} s  {out}")
passes = re.split(r"Test project ", open(os.path.join(work, "log_ci"), errors="replace").read())[1:]
for name, text in zip(("Release tests", "sanitizer tests"), passes):
    times, failed = {}, set()
    # A parameterised test's name is followed by its parameter ("  # GetParam() = 21").
    for m in re.finditer(r"Test +#\d+: (\S+)(?: +#[^\n]*?)? \.+\s*(\*\*\*\w+|Passed|Failed)?[^\n]*?([\d.]+) sec", text):
        test, verdict, sec = m.group(1), m.group(2) or "", float(m.group(3))
        times[test] = times.get(test, 0) + sec
        # A disabled test ("***Not Run (Disabled)") did not run at all.
        if verdict != "Passed" and verdict != "***Not":
            failed.add(test)
    print(f"{name}: {len(times)} tests, {sum(times.values()):.0f} s of test time; the ten largest:")
    for test, s in sorted(times.items(), key=lambda kv: -kv[1])[:10]:
        print(f"  {s:7.1f} s  {test}")
    print(f"{name} that needed a second run: {', '.join(sorted(failed)) or 'none'}")
PY
awk -v w="$wall" -v u="$user" -v s="$sys" -v b="$busy" -v hz="$(getconf CLK_TCK)" -v c="$cores" \
  'BEGIN { printf ".ci/run: wall %.0f s (%.1f min), CPU %.0f s (user %.0f, system %.0f); cores %s busy %.0f s\n",
           w, w / 60, u + s, u, s, c, b / hz }'
exit "$rc"
