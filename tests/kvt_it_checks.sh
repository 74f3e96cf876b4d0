# Checks shared by the integration scripts (tests/it_*.sh), which also
# source scripts/kvt_netns.sh: the skip rule, what a script must not leave
# behind, and a count of the cases. start_case names a case, its checks call
# fail, finish_case counts it, summary prints the closing line and ends the
# script with 1 when a case failed.

# it_require NAME TOOL...: ends the script with 77 (skipped) unless it runs
# as root with every tool installed.
it_require() {
  local name=$1 tool
  shift
  if [ "$(id -u)" != 0 ]; then
    echo "$name: skipped (needs root for network namespaces)"
    exit 77
  fi
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: skipped ($tool is not installed)"
      exit 77
    fi
  done
}

failures=0
passed=0
failed=0
case_failures=0
case_name=""

start_case() {
  case_name=$1
  case_failures=$failures
}

fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

finish_case() {
  if [ "$failures" = "$case_failures" ]; then
    echo "ok   [$case_name]"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
}

summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
  exit $?
}

# wait_end PID: waits up to 20 s for a background process of this script to
# end (then stops it) and puts its exit status in end_rc.
wait_end() {
  local i
  for i in $(seq 200); do
    kvt_alive "$1" || break
    sleep 0.1
  done
  if kvt_alive "$1"; then
    fail "process $1 did not end within 20 s"
    kvt_stop "$1"
  fi
  end_rc=0
  wait "$1" || end_rc=$?
}

expect_text() {
  grep -qF -- "$2" "$1" 2>/dev/null || fail "output lacks: $2"
}

# The namespace's name and mount are gone, and no process is still inside
# it (which would keep it and its veth pairs alive). ino: its inode number.
expect_no_netns() {
  local ns=$1 ino=$2 i held
  [ -e "/var/run/netns/$ns" ] && fail "namespace $ns is still there"
  grep -q " /run/netns/$ns " /proc/self/mountinfo && fail "namespace $ns is still mounted"
  # A process the clean-up killed may take a while to go on a busy machine.
  for i in $(seq 100); do
    held=$(find /proc/[0-9]*/ns/net -maxdepth 0 -lname "net:\[$ino\]" 2>/dev/null | cut -d/ -f3 || true)
    [ -z "$held" ] && return 0
    sleep 0.1
  done
  fail "namespace $ns is still held by process $(echo $held)"
}

expect_no_link() {
  ip link show "$1" >/dev/null 2>&1 && fail "interface $1 is still there"
  return 0
}

expect_gone() {
  local pid
  for pid in "$@"; do
    kvt_alive "$pid" && fail "process $pid is still running: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
  done
  return 0
}

# No process is left running in the session that sid led (a zombie that
# waits for init to reap it has ended).
expect_empty_session() {
  local left="" pid
  for pid in $(pgrep -s "$1" || true); do
    kvt_alive "$pid" && left="$left $pid"
  done
  [ -z "$left" ] || fail "session $1 still has processes:
$(ps -o pid,ppid,stat,args -p "$(echo $left | tr ' ' ,)" || true)"
}

expect_empty_dir() {
  local left
  left=$(ls -A "$1")
  [ -z "$left" ] || fail "$1 still holds: $(echo $left)"
}
