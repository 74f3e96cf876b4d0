#!/usr/bin/env bash
# orv_timing_app's errors: each gives one line that says what is missing
# or wrong and which option supplies it, a non-zero exit, and leaves nothing
# behind (no temporary directory of the program, no log file for a refusal
# before the start, no process). A start that fails says "did not start"
# once, with its reason, and no "started" line.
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

devices=(--sim-device --sw-timestamps --host-fixture --no-align-wait --duration 2)
stand_ins=(--sim-clock 0,0 "${devices[@]}")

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
  grep -q "started with status" "$work/out" && fail "a start that failed says: $(grep "started with status" "$work/out")"
  [ "$(cat "$work/out" "$work/err" | grep -c "did not start")" -le 1 ] || fail "\"did not start\" more than once"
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

# Command lines refused before anything starts.
sim_range="orv_timing_app: --sim-clock wants PHASE_NS,FREQ_PPB with PHASE_NS from -1e18 to 1e18 and FREQ_PPB from -1e6 to 1e6"
while IFS='|' read -r name expect args; do
  read -r -a extra <<<"$args"
  run_case "$name" "$expect" 1 "$prog" "${devices[@]}" "${extra[@]}"
done <<EOF
simulated clock's phase out of range|$sim_range|--scenario examplePtpMulticastSlave --if e0 --sim-clock 1e30,0
simulated clock's frequency out of range|$sim_range|--scenario examplePtpMulticastSlave --if e0 --sim-clock 0,1e12
simulated clock's phase not a number|$sim_range|--scenario examplePtpMulticastSlave --if e0 --sim-clock nan,0
simulated clock without its frequency|$sim_range|--scenario examplePtpMulticastSlave --if e0 --sim-clock 1000
two scenarios|orv_timing_app: --scenario given twice|--scenario examplePtpAes67Slave --scenario examplePtpMulticastSlave --if e0
an interface given twice|orv_timing_app: --if given twice|--scenario examplePtpMulticastSlave --if e0 --if e1
local address of a port the scenario lacks|orv_timing_app: examplePtpMulticastSlave has no port 1 for --local2 (it runs 1 port(s))|--scenario examplePtpMulticastSlave --if e0 --local2 10.9.9.9
third port's local address on a two-port scenario|orv_timing_app: examplePtpAes67BC has no port 2 for --local3 (it runs 2 port(s))|--scenario examplePtpAes67BC --if e0 --if2 e1 --local3 10.9.9.9
far end of a stream the scenario lacks|orv_timing_app: examplePtpAes67Slave has no stream 2 for --dest3 (it runs 1 stream(s))|--scenario examplePtpAes67Slave --if e0 --dest3 10.9.9.1
fourth far end on a one-stream scenario|orv_timing_app: examplePtpMulticastSlave has no stream 3 for --dest4 (it runs 1 stream(s))|--scenario examplePtpMulticastSlave --if e0 --dest4 10.9.9.1
-v with --log|orv_timing_app: -v shows the library's output on the console, --log puts it in a file: give one of them|--scenario examplePtpMulticastSlave --if e0 -v --log x.log
a misspelt option|orv_timing_app: unknown or ambiguous option '--sim-devcie'; --help lists the options|--scenario examplePtpMulticastSlave --if e0 --sim-devcie
an option without its value|orv_timing_app: option '--log' needs a value; --help lists the options|--scenario examplePtpMulticastSlave --if e0 --log
a flag given a value|orv_timing_app: option '--sw-timestamps=1' takes no value; --help lists the options|--scenario examplePtpMulticastSlave --if e0 --sw-timestamps=1
an unknown short option|orv_timing_app: unknown option '-x'; --help lists the options|--scenario examplePtpMulticastSlave --if e0 -x
EOF
summary
