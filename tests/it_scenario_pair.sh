#!/usr/bin/env bash
# scripts/scenario-pair returns when its two programs have ended, with their
# status, and leaves nothing behind: an AES67 pair that runs out its time
# returns 0 shortly after it; a slave that refuses its options returns that
# status at once and stops the master without waiting for its duration.
#
# Usage: it_scenario_pair.sh BUILD_DIR (runs BUILD_DIR/orv_timing_app).
# Needs root; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_scenario_pair.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_scenario_pair ip setsid
prog=$build/orv_timing_app
[ -x "$prog" ] || { echo "it_scenario_pair: $prog is missing" >&2; exit 1; }
. "$src/scripts/kvt_netns.sh"

kvt_tmpdir work

# pair_case NAME STATUS LIMIT SECONDS [-- MASTER_OPTIONS -- SLAVE_OPTIONS]:
# runs an AES67 pair for SECONDS; it must end by itself within LIMIT seconds
# (a generous bound that only a hang exceeds) with exit status STATUS.
pair_case() {
  local name=$1 status=$2 limit=$3 i pid ns
  shift 3
  start_case "$name"
  rm -rf "$work/tmp" "$work/out"
  mkdir "$work/tmp"
  TMPDIR="$work/tmp" KVT_PAIR_PROGRAM="$prog" setsid "$src/scripts/scenario-pair" \
    examplePtpAes67Master 10.0.0.1/24 examplePtpAes67Slave 10.0.0.2/24 "$@" >"$work/out" 2>&1 &
  pid=$!
  kvt_track "$pid"
  for i in $(seq $((limit * 10))); do
    kvt_alive "$pid" || break
    sleep 0.1
  done
  if kvt_alive "$pid"; then
    fail "still running after $limit s: $(tail -n 2 "$work/out" | tr '\n' '|')"
    kvt_stop "$pid"
  fi
  end_rc=0
  wait "$pid" || end_rc=$?
  [ "$end_rc" = "$status" ] || fail "exit status $end_rc, not $status: $(tail -n 3 "$work/out" | tr '\n' '|')"
  for ns in "kvtpm$pid" "kvtps$pid"; do
    [ -e "/var/run/netns/$ns" ] && fail "namespace $ns is left"
  done
  expect_empty_dir "$work/tmp"
}

pair_case "a pair runs out its time and returns 0" 0 60 10
expect_text "$work/out" "slave:  t=10s "
expect_text "$work/out" "slave:  orv_timing_app: stopped with status 0"
expect_text "$work/out" "master: orv_timing_app: stopped with status 0"
finish_case

# The slave's option is refused before anything starts; the master, which
# would run 61 s, is stopped at once.
pair_case "a slave that refuses its options: its status, the master stopped" 2 30 60 -- -- --log-announce 9
expect_text "$work/out" "slave:  orv_timing_app: --log-announce wants -3 to 4"
expect_text "$work/out" "master: orv_timing_app: stopped with status 0"
finish_case
summary
