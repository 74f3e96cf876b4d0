#!/usr/bin/env bash
# scripts/linktest ended early: Ctrl-C (SIGINT to its whole process group),
# SIGTERM to the script alone, SIGTERM to its whole process group. Each time
# it must print what the link test printed so far with its counts line, exit
# with 128 + the signal number, and leave nothing behind: no namespace (nor a
# process or mount that keeps it, with its veth pair, alive), no process of
# its session, no temporary file.
#
# Usage: it_linktest_interrupt.sh BUILD_DIR (runs BUILD_DIR/orv_dql_test).
# Needs root; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_linktest_interrupt.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_linktest_interrupt ip setsid env pgrep stat
prog=$build/orv_dql_test
if [ ! -x "$prog" ]; then
  echo "it_linktest_interrupt: $prog is missing" >&2
  exit 1
fi

. "$src/scripts/kvt_netns.sh"

# The link test's processes inside namespace $1.
link_test_in() {
  local pid
  for pid in $(ip netns pids "$1" 2>/dev/null); do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = orv_dql_test ]; then echo "$pid"; fi
  done
}

# One case: the signal, and whether it goes to the whole group or the script.
run_case() {
  local sig=$2 target=$3 work demo ns ino rc want i inside
  start_case "$1"
  kvt_tmpdir work
  mkdir "$work/tmp"
  # A session of its own, as a terminal would start it, with the signals at
  # their defaults (a background job of this script would ignore SIGINT).
  TMPDIR="$work/tmp" KVT_LINKTEST_PROGRAM="$prog" \
    setsid env --default-signal=HUP,INT,TERM "$src/scripts/linktest" >"$work/out" 2>&1 &
  demo=$!
  kvt_track "$demo"
  ns="kvtlink$demo"
  kvt_netns_track "$ns"

  # The link test runs inside the namespace and has sent for a while (other
  # processes pass through it while the demo sets it up).
  for i in $(seq 300); do
    [ -n "$(link_test_in "$ns")" ] && break
    kvt_alive "$demo" || break
    sleep 0.1
  done
  if [ -z "$(link_test_in "$ns")" ]; then
    if kvt_alive "$demo"; then
      fail "the link test did not start in $ns within 30 s"
    else
      wait_end "$demo"
      fail "the demo ended (status $end_rc) before the link test ran in $ns"
    fi
    sed 's/^/  | /' "$work/out"
    finish_case
    return 0
  fi
  ino=$(stat -L -c %i "/var/run/netns/$ns")
  inside=$(link_test_in "$ns")
  sleep 2

  if [ "$target" = group ]; then
    kill "-$sig" -- "-$demo" || true
  else
    kill "-$sig" "$demo" || true
  fi
  wait_end "$demo"
  rc=$end_rc

  want=$((128 + $(kill -l "$sig")))
  [ "$rc" = "$want" ] || fail "exit status $rc, not $want"
  expect_text "$work/out" "Interrupted (signal $((want - 128)))"
  expect_text "$work/out" "# Starting DQL TEST: pkt_rate=100 burst_size=10 ifName=dqlA$demo  [ifName_1=dqlB$demo]"
  expect_text "$work/out" "Counts (dqlA$demo sent/received, [dqlB$demo sent/received]):"
  expect_text "$work/out" "no counter line printed yet"
  expect_no_netns "$ns" "$ino"
  expect_no_link "dqlA$demo"
  expect_no_link "dqlB$demo"
  expect_gone $inside
  expect_empty_session "$demo"
  expect_empty_dir "$work/tmp"
  [ "$failures" = "$case_failures" ] || sed 's/^/  | /' "$work/out"
  finish_case
}

run_case "Ctrl-C (SIGINT to the group)" INT group
run_case "SIGTERM to the script" TERM script
run_case "SIGTERM to the group" TERM group
summary
