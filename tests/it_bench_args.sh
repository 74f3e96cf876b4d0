#!/usr/bin/env bash
# The benchmark programs' command lines: every program answers --help with
# its usage (standard output, status 0) and refuses what it cannot use with
# one line on the standard error and status 2, having measured and written
# nothing.
#
# Usage: it_bench_args.sh BUILD_DIR (runs BUILD_DIR/bench/bench_*). Exits 77
# (skipped) in a build without the benchmarks (KVT_BENCH off, as in the
# test presets); a build with both, or the release build by hand, runs it.
set -euo pipefail
build=$(cd "${1:?usage: it_bench_args.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
bench=$build/bench
if [ ! -x "$bench/bench_servo" ]; then
  echo "it_bench_args: skipped (no benchmark programs in $build)"
  exit 77
fi
. "$src/scripts/kvt_netns.sh"
kvt_tmpdir work

start_case "every benchmark program answers --help"
for prog in "$bench"/bench_*; do
  [ -x "$prog" ] || continue
  name=${prog##*/}
  rc=0
  (cd "$work" && timeout 10 "$prog" --help >"$work/out" 2>"$work/err") || rc=$?
  [ "$rc" = 0 ] || fail "$name --help: exit status $rc"
  head -n 1 "$work/out" | grep -q "^usage: $name" || fail "$name --help: first line '$(head -n 1 "$work/out")'"
  [ -s "$work/err" ] && fail "$name --help wrote on the standard error: $(head -c 200 "$work/err")"
done
finish_case

# NAME|EXPECTED_LINE|PROGRAM ARGUMENTS (no argument holds a space)
while IFS='|' read -r name expect args; do
  read -r -a words <<<"$args"
  start_case "$name"
  rm -rf "${work:?}"/*
  rc=0
  (cd "$work" && timeout 10 "$bench/${words[0]}" "${words[@]:1}" >"$work/out" 2>"$work/err") || rc=$?
  [ "$rc" = 2 ] || fail "exit status $rc, not 2"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "$(wc -l <"$work/err") error lines: $(tr '\n' '|' <"$work/err")"
  grep -qF -- "$expect; --help shows the usage" "$work/err" || fail "error line '$(cat "$work/err")', not '$expect'"
  [ -s "$work/out" ] && fail "output on stdout: $(head -c 200 "$work/out")"
  [ -z "$(ls -A "$work" | grep -vx -e out -e err)" ] || fail "files written: $(ls -A "$work" | tr '\n' ' ')"
  finish_case
done <<'EOF'
servo: unknown profile|bench_servo: no profile 'noSuchProfile' (gamma, congestion, route, outage, both, all, none)|bench_servo --profile noSuchProfile
servo: one unknown profile among known ones|bench_servo: no profile 'gama' (gamma, congestion, route, outage, both, all, none)|bench_servo --profile gamma,gama
servo: series into a missing directory|bench_servo: --csv: cannot write in /nonexistent/dir (No such file or directory)|bench_servo --csv /nonexistent/dir/x
servo: start that is not a number|bench_servo: --start TE_NS wants a number from -1e+18 to 1e+18, not 'abc'|bench_servo --start abc def
servo: start time error out of range|bench_servo: --start TE_NS wants a number from -1e+18 to 1e+18, not '1e300'|bench_servo --start 1e300 0
servo: start frequency out of range|bench_servo: --start FREQ_PPB wants a number from -1e+06 to 1e+06, not '1e9'|bench_servo --start 0 1e9
servo: skip not a number|bench_servo: --skip wants a number from 0 to 100000, not 'nan'|bench_servo --skip nan
servo: skip beyond the run|bench_servo: --seconds must be above 0 and --skip below it|bench_servo --seconds 100 --skip 100
servo: rate out of range|bench_servo: --rate wants a whole number from 1 to 128, not '0'|bench_servo --rate 0
servo: option without its value|bench_servo: --seconds needs a value|bench_servo --seconds
servo: unknown option|bench_servo: unknown option '--profiles'|bench_servo --profiles all
ptp_msg: iterations not a number|bench_ptp_msg: ITERATIONS wants a whole number from 1 to 1000000000, not 'abc'|bench_ptp_msg abc
ptp_msg: an argument too many|bench_ptp_msg: unexpected argument '2'|bench_ptp_msg 1 2
ptp_rx: pairs out of range|bench_ptp_rx: PAIRS wants a whole number from 1 to 10000000, not '0'|bench_ptp_rx 3 0
tod: edges below the least|bench_tod: EDGES wants a whole number from 5 to 86400, not '4'|bench_tod 4
timer: seconds not a number|bench_timer: SECONDS wants a whole number from 1 to 86400, not '1.5'|bench_timer 1.5
example_ptp_rx: unknown option|bench_example_ptp_rx: unknown option '--pairs'|bench_example_ptp_rx --pairs 10
ptp_interop: seconds below the least|bench_ptp_interop: SECONDS wants a whole number from 5 to 86400, not '2'|bench_ptp_interop 2
ptp_scale: scale out of range|bench_ptp_scale: --scale wants a whole number from 1 to 128, not '129'|bench_ptp_scale --scale 129
ptp_scale: scale without its value|bench_ptp_scale: --scale needs a value|bench_ptp_scale --scale
dpll_access: an argument|bench_dpll_access: takes no arguments, not '10'|bench_dpll_access 10
dpll_router: an option|bench_dpll_router: unknown option '-v'|bench_dpll_router -v
msgq: an argument|bench_msgq: takes no arguments, not 'x'|bench_msgq x
spi: an unknown option|bench_spi: unknown option '--benchmark_filterr=x'|bench_spi --benchmark_filterr=x
trace: an argument|bench_trace: unknown option 'x'|bench_trace x
EOF
summary
