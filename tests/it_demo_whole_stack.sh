#!/usr/bin/env bash
# scripts/demo end to end, shortened: a ptp4l master, our stack as its slave
# on the simulated device and clock, a ptp4l slave behind us. Our stream
# reaches SLAVE, the engine steers the DPLL, the simulated clock's time
# error comes down from its start, the summary is printed, the stack stops
# with status 0, and nothing is left behind (namespaces, processes, files).
#
# Usage: it_demo_whole_stack.sh BUILD_DIR (runs BUILD_DIR/orv_timing_app).
# Needs root and ptp4l; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_demo_whole_stack.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_demo_whole_stack ip ptp4l setsid
prog=$build/orv_timing_app
if [ ! -x "$prog" ]; then
  echo "it_demo_whole_stack: $prog is missing" >&2
  exit 1
fi

. "$src/scripts/kvt_netns.sh"

start_case "demo recovers time and cleans up"
kvt_tmpdir work
mkdir "$work/tmp"
rc=0
TMPDIR="$work/tmp" KVT_DEMO_PROGRAM="$prog" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  setsid "$src/scripts/demo" 75 900000 3000 >"$work/out" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "the demo ended with status $rc"
grep -q '^t=.* stream=SLAVE ' "$work/out" || fail "our stream never became SLAVE"
grep -q 'orv_timing_app: stopped with status 0' "$work/out" || fail "the stack did not stop cleanly"
grep -q '^Summary:' "$work/out" || fail "no summary"
# The stack starts without a settle wait the simulated device does not need
# (the simulated clock runs from the process start: at +3 ppm its error
# grew 51 us before the first line while the bring-up waited 15 s), and the
# stream takes the ptp4l master within a few Announce intervals (its
# qualification window, 4 of our own 2 s intervals, made it SLAVE only at
# t=9 s or later).
awk '/^t=/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
             t = v["t"] + 0
             if (first == "") first = v["true_te_ns"] - 900000
             if (slave == "" && v["stream"] == "SLAVE") slave = t }
     END { if (first == "" || first > 15000 || first < -15000 || slave == "" || slave > 7) {
             printf "error grown by %s ns at the first line, SLAVE at t=%s s\n", first, slave; exit 1 } }' "$work/out" ||
  fail "the stack took too long from its start to a SLAVE stream"
# The engine steered the DPLL, and the time error came down from 900 us.
awk '/^t=/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
             if (v["dpll_freq_ppb"] + 0 != 0) steered = 1
             te = v["true_te_ns"] + 0 }
     END { exit !(steered && te < 100000 && te > -100000) }' "$work/out" ||
  fail "the engine did not bring the time error under 100 us"
# The ptp4l slave behind us measures our clock: its offset from us (its
# time minus ours) is the opposite of our true time error, within the
# software stamps' few microseconds.
awk '/^  final true time error:/ { te = $5; have_te = 1 }
     /^  downstream ptp4l:.*median offset from us/ { off = $7; have_off = 1 }
     END { d = off + te; if (d < 0) d = -d
           if (!have_te || !have_off) exit 1
           if (d > 20000) { printf "downstream offset %d ns, true time error %d ns\n", off, te; exit 1 } }' "$work/out" ||
  fail "the downstream ptp4l's offset from us is not our clock's time error"
# The demo's own namespaces, as its first line names them (other runs may
# have theirs at the same time).
own=$(sed -n 's/^ptp4l master in \(kvtdm[0-9]*\), our stack in \(kvtdu[0-9]*\), ptp4l slave in \(kvtds[0-9]*\);.*/\1 \2 \3/p' "$work/out")
[ -n "$own" ] || fail "the demo did not name its namespaces"
for ns in $(ip netns list | awk '{ print $1 }'); do
  for o in $own; do
    [ "$ns" != "$o" ] || fail "namespace $ns left behind"
  done
done
[ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left: $(ls "$work/tmp")"
if [ "$failures" != "$case_failures" ]; then
  echo "---- demo output ----"
  cat "$work/out"
fi
finish_case
summary
