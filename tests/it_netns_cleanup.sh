#!/usr/bin/env bash
# scripts/kvt_netns.sh, the clean-up that scripts creating namespaces source:
# a script that made a namespace with a veth pair, a temporary file and
# directory, a process inside the namespace, a tracked and an untracked
# background process, ends normally, fails under set -e, or gets SIGINT,
# SIGTERM or SIGHUP (also a second SIGINT while it cleans up, with a process
# that ignores SIGTERM). Each time the exit status is the expected one, the
# interrupt hook ran on a signal, and nothing is left: no namespace (nor a
# process or mount that keeps it alive), no process, no temporary file.
#
# Usage: it_netns_cleanup.sh BUILD_DIR (unused). Needs root; exits 77
# (skipped) otherwise.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_netns_cleanup ip setsid env pgrep stat

. "$src/scripts/kvt_netns.sh"

kvt_tmpfile user
cat >"$user" <<'EOF'
# $1 helper, $2 namespace, $3 interface prefix, $4 report directory, $5 how it ends
set -euo pipefail
. "$1"
report=$4
hook() { echo "hook $1" >>"$report/hook"; }
kvt_on_interrupt hook
kvt_netns_add "$2"
kvt_veth_add "$2" "${3}a" "${3}b"
# The namespace's inode, read here: a script that ends at once may have
# removed the namespace before the checker looks.
stat -L -c %i "/var/run/netns/$2" >"$report/ino"
kvt_tmpfile file
kvt_tmpdir dir
echo "$file $dir" >"$report/made"
if [ "$5" = slow ]; then
  ip netns exec "$2" bash -c 'trap "" TERM; while :; do sleep 0.2; done' &
else
  ip netns exec "$2" sleep 600 &
fi
echo $! >>"$report/pids"
sleep 600 &
kvt_track $!
echo $! >>"$report/pids"
sleep 600 &
echo $! >>"$report/pids"
echo ready >"$report/ready"
case $5 in
  normal) exit 0 ;;
  fail) false ;;
  *) while :; do sleep 0.2; done ;;
esac
EOF

# One case: how the script ends and the exit status that follows.
run_case() {
  local how=$2 want=$3 work pid ns ino rc i
  start_case "$1"
  kvt_tmpdir work
  mkdir "$work/tmp"
  ns="kvtclean$$_$how"
  kvt_netns_track "$ns"
  TMPDIR="$work/tmp" setsid env --default-signal=HUP,INT,TERM \
    bash "$user" "$src/scripts/kvt_netns.sh" "$ns" "kvc$$" "$work" "$how" >"$work/out" 2>&1 &
  pid=$!
  kvt_track "$pid"
  for i in $(seq 100); do
    [ -e "$work/ready" ] && break
    kvt_alive "$pid" || break
    sleep 0.1
  done
  ino=$(cat "$work/ino" 2>/dev/null || echo 0)

  case $how in
    int) kill -INT -- "-$pid" || true ;;
    term) kill -TERM "$pid" || true ;;
    hup) kill -HUP -- "-$pid" || true ;;
    slow)
      kill -INT -- "-$pid" || true
      sleep 0.3
      kill -INT -- "-$pid" || true
      ;;
  esac
  wait_end "$pid"
  rc=$end_rc

  [ -e "$work/ready" ] || fail "the script did not get ready"
  [ "$rc" = "$want" ] || fail "exit status $rc, not $want"
  case $how in
    normal | fail) [ -e "$work/hook" ] && fail "the interrupt hook ran" ;;
    *) expect_text "$work/hook" "hook $((want - 128))" ;;
  esac
  [ "$ino" != 0 ] || fail "namespace $ns was not made"
  expect_no_netns "$ns" "$ino"
  expect_no_link "kvc$$a"
  expect_gone $(cat "$work/pids" 2>/dev/null)
  expect_empty_session "$pid"
  expect_empty_dir "$work/tmp"
  [ "$failures" = "$case_failures" ] || sed 's/^/  | /' "$work/out"
  finish_case
}

run_case "normal end" normal 0
run_case "failed command under set -e" fail 1
run_case "Ctrl-C (SIGINT to the group)" int 130
run_case "SIGTERM to the script" term 143
run_case "SIGHUP to the group" hup 129
run_case "second Ctrl-C while a process that ignores SIGTERM is stopped" slow 130
summary
