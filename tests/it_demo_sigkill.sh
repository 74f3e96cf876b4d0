#!/usr/bin/env bash
# scripts/demo killed with SIGKILL while it runs: its namespaces, its
# processes (ptp4l master and slave, our stack) and its temporary files go
# all the same, removed by the demo's reaper.
#
# Usage: it_demo_sigkill.sh BUILD_DIR (runs BUILD_DIR/orv_timing_app).
# Needs root and ptp4l; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_demo_sigkill.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_demo_sigkill ip ptp4l setsid
prog=$build/orv_timing_app
[ -x "$prog" ] || { echo "it_demo_sigkill: $prog is missing" >&2; exit 1; }
. "$src/scripts/kvt_netns.sh"

start_case "a demo killed with SIGKILL leaves nothing"
kvt_tmpdir work
mkdir "$work/tmp"
TMPDIR="$work/tmp" KVT_DEMO_PROGRAM="$prog" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  setsid "$src/scripts/demo" 60 >"$work/out" 2>&1 &
demo=$!
kvt_track "$demo"
for i in $(seq 100); do
  grep -q '^t=' "$work/out" 2>/dev/null && break
  sleep 0.2
done
grep -q '^t=' "$work/out" || fail "the demo did not run: $(tail -n 3 "$work/out" | tr '\n' ' ')"
inside=""
for ns in kvtdm$demo kvtdu$demo kvtds$demo; do
  inside+=" $(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ')"
done
kill -KILL "$demo"
wait "$demo" 2>/dev/null || true
# The reaper stops the processes (SIGTERM, SIGKILL a second later) and
# removes the namespaces and files.
for i in $(seq 100); do
  left=$(ip netns list | awk '{ print $1 }' | grep -E "^kvtd[mus]$demo\$" || true)
  files=$(ls -A "$work/tmp")
  [ -z "$left$files" ] && break
  sleep 0.2
done
[ -z "$left" ] || fail "namespaces left: $(echo $left)"
[ -z "$files" ] || fail "temporary files left: $files"
# shellcheck disable=SC2086
expect_gone $inside
finish_case
summary
