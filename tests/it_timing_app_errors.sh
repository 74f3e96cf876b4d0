#!/usr/bin/env bash
# orv_timing_app's errors: each gives one line that says what is missing
# and which option supplies it, a non-zero exit, and leaves nothing behind
# (no temporary directory of the program, no log file for a refusal before
# the start, no process).
#
# Usage: it_timing_app_errors.sh BUILD_DIR (runs BUILD_DIR/orv_timing_app).
# Needs root and setpriv; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_timing_app_errors.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_timing_app_errors ip setpriv
prog=$build/orv_timing_app
if [ ! -x "$prog" ]; then
  echo "it_timing_app_errors: $prog is missing" >&2
  exit 1
fi
. "$src/scripts/kvt_netns.sh"

ns=kvter$$
kvt_netns_add "$ns"
ip -n "$ns" link add e0 type veth peer name e1
ip -n "$ns" link set e0 up
ip -n "$ns" link set e1 up
ip -n "$ns" addr add 10.9.9.9/24 dev e0
kvt_tmpdir work
chmod 777 "$work"
mkdir "$work/tmp"
chmod 777 "$work/tmp"
export TMPDIR=$work/tmp

stand_ins=(--sim-device --sim-clock 0,0 --sw-timestamps --host-fixture --no-align-wait --duration 2)

# case NAME EXPECTED_LAST_LINE ONE_LINE(1: the whole error output is that
# line and no log file is made) COMMAND...: runs the command in $work inside
# the namespace.
run_case() {
  local name=$1 expect=$2 one=$3 rc=0 before after
  shift 3
  start_case "$name"
  rm -f "$work"/out "$work"/err "$work"/*.log
  rm -rf "${TMPDIR:?}"/*
  (cd "$work" && ip netns exec "$ns" "$@" >"$work/out" 2>"$work/err") || rc=$?
  [ "$rc" != 0 ] || fail "exit status 0"
  [ "$rc" -lt 128 ] || fail "ended by a signal (status $rc)"
  tail -n 1 "$work/err" | grep -qF -- "$expect" || fail "last error line '$(tail -n 1 "$work/err")', not '$expect'"
  if [ "$one" = 1 ]; then
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$(wc -l <"$work/err") error lines: $(tr '\n' '|' <"$work/err")"
    [ -s "$work/out" ] && fail "output on stdout: $(head -c 200 "$work/out")"
    ls "$work"/*.log >/dev/null 2>&1 && fail "a log file was made"
  fi
  [ -z "$(ls -A "$TMPDIR")" ] || fail "temporary directories left: $(ls -A "$TMPDIR" | tr '\n' ' ')"
  [ -z "$(ip netns pids "$ns")" ] || fail "processes left in the namespace"
  finish_case
}

need="needs root, or the capabilities CAP_SYS_NICE (real-time tasks), CAP_NET_RAW and CAP_NET_BIND_SERVICE"
run_case "not root" "$need" 1 \
  setpriv --reuid=65534 --regid=65534 --clear-groups "$prog" --scenario examplePtpMulticastSlave --if e0 "${stand_ins[@]}"
run_case "root without capabilities" "$need" 1 \
  setpriv --bounding-set=-all --inh-caps=-all "$prog" --scenario examplePtpMulticastSlave --if e0 "${stand_ins[@]}"
run_case "interface that does not exist" "orv_timing_app: no interface 'kvtnone0' (--if)" 1 \
  "$prog" --scenario examplePtpMulticastSlave --if kvtnone0 "${stand_ins[@]}"
run_case "no interface given" "orv_timing_app: examplePtpMulticastSlave runs 1 port(s): --if names the interface of the clock and port 0" 1 \
  "$prog" --scenario examplePtpMulticastSlave "${stand_ins[@]}"
run_case "second port without its interface" "orv_timing_app: examplePtpAes67BC runs 2 port(s): --if2 names the interface of port 1" 1 \
  "$prog" --scenario examplePtpAes67BC --if e0 "${stand_ins[@]}"
run_case "no board and no simulated device" "; --sim-device runs a simulated one" 1 \
  "$prog" --scenario examplePtpMulticastSlave --if e0 --host-fixture
run_case "no host records" "orv_timing_app: no host process fills the interface map and the PTP application record; --host-fixture fills them from the interfaces given" 1 \
  "$prog" --scenario examplePtpMulticastSlave --if e0 --sim-device
run_case "address not on its interface" "orv_timing_app: examplePtpMulticastSlave did not start: local address 10.0.0.235 of port 0 is not on interface e0 (add it there, or --local sets another)" 0 \
  "$prog" --scenario examplePtpMulticastSlave --if e0 "${stand_ins[@]}"
run_case "given address not on its interface" "local address 10.9.9.10 of port 0 is not on interface e0" 0 \
  "$prog" --scenario examplePtpMulticastSlave --if e0 --local 10.9.9.10 "${stand_ins[@]}"
summary
