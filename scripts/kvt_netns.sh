# Network namespaces, background processes and temporary files that a
# script makes, removed on any exit of the script: its normal end, a failed
# command under set -e, Ctrl-C (SIGINT), SIGTERM or SIGHUP. Source it once,
# near the top; it owns the script's EXIT, INT, TERM and HUP traps.
#
#   kvt_netns_add NAME        create namespace NAME (lo up)
#   kvt_netns_track NAME      remove namespace NAME at exit (made elsewhere)
#   kvt_veth_add NS A B       veth pair A-B inside namespace NS, both ends up
#   kvt_addrs_add NS IF LIST  the addresses of LIST (with prefix length, comma-
#                             separated; "-" or empty: none) on IF in NS; IPv6
#                             ones without duplicate address detection
#   kvt_tmpfile VAR           new empty temporary file; its path goes in VAR
#   kvt_tmpdir VAR            new empty temporary directory; its path in VAR
#   kvt_track PID             stop this process at exit
#   kvt_stop PID...           stop processes now: SIGTERM, SIGKILL to those
#                             still running 1 s later; children are reaped
#   kvt_netns_remove NAME     stop every process inside namespace NAME and
#                             remove it now
#   kvt_on_interrupt FUNC     on SIGINT, SIGTERM or SIGHUP, FUNC runs (with
#                             the signal number) before the clean-up, for
#                             example to print what was gathered so far
#   kvt_at_exit CMD           one more command for the clean-up
#   kvt_reaper_start          from now on a reaper in a session of its own
#                             (scripts/kvt-reaper) is told of every
#                             namespace, process and temporary file listed,
#                             and removes them when the script ends in any
#                             way, SIGKILL included; start background
#                             commands with {KVT_REAPER_FD}>&- so that they
#                             do not hold the reaper's input open
#
# On a signal the script exits with 128 + the signal number once it has
# cleaned up. The clean-up stops the tracked processes and every background
# job of the script, then every process still inside a namespace of the
# list, removes the namespaces (their veth pairs go with them) and the
# temporary files; a second Ctrl-C does not cut it short. Everything is
# listed before it is made, so an interrupt at any point leaves nothing.
# scripts/kvt-reaper does the same for the C++ tests (tests/kvt_TestNetns.h).

KVT_NETNS_LIST=()
KVT_PID_LIST=()
KVT_TMP_LIST=()
KVT_EXIT_CMDS=()
KVT_INTERRUPT_FN=""
KVT_CLEANED=0

# True while the process exists and is not a zombie.
kvt_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

kvt_stop() {
  local pid i left=""
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  for i in $(seq 10); do
    left=""
    for pid in "$@"; do
      if kvt_alive "$pid"; then left="$left $pid"; fi
    done
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then kill -KILL $left 2>/dev/null || true; fi
  for pid in "$@"; do
    wait "$pid" 2>/dev/null || true
  done
  return 0
}

KVT_REAPER_FD=""

kvt_reaper_start() {
  exec {KVT_REAPER_FD}> >(exec setsid "$(dirname "${BASH_SOURCE[0]}")/kvt-reaper" >/dev/null 2>&1)
}

# kvt_reaper_note LINE: tells the reaper, when there is one.
kvt_reaper_note() {
  [ -z "$KVT_REAPER_FD" ] || echo "$*" >&"$KVT_REAPER_FD" 2>/dev/null || true
}

kvt_track() {
  KVT_PID_LIST+=("$1")
  local stat f
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -ra f <<<"$stat"
  kvt_reaper_note "+ pid $1 ${f[19]}"
}

kvt_netns_track() {
  KVT_NETNS_LIST+=("$1")
  kvt_reaper_note "+ ns $1"
}

kvt_netns_add() {
  kvt_netns_track "$1"
  ip netns add "$1"
  ip -n "$1" link set lo up
}

kvt_netns_remove() {
  [ -e "/var/run/netns/$1" ] || return 0
  kvt_stop $(ip netns pids "$1" 2>/dev/null)
  ip netns del "$1" 2>/dev/null || true
}

kvt_veth_add() {
  ip -n "$1" link add "$2" type veth peer name "$3"
  ip -n "$1" link set "$2" up
  ip -n "$1" link set "$3" up
}

kvt_addrs_add() {
  local a
  [ -n "$3" ] && [ "$3" != - ] || return 0
  for a in ${3//,/ }; do
    case $a in
      *:*) ip -n "$1" addr add "$a" dev "$2" nodad ;;
      *) ip -n "$1" addr add "$a" dev "$2" ;;
    esac
  done
}

# The name (under $TMPDIR or /tmp) is listed first, then the file or
# directory is made only if it does not exist yet (noclobber, mkdir); a name
# that is taken is unlisted again.
# kvt_tmp_make VAR file|dir
kvt_tmp_make() {
  local __kvt_path
  while :; do
    __kvt_path="${TMPDIR:-/tmp}/kvt.$$.$RANDOM$RANDOM"
    KVT_TMP_LIST+=("$__kvt_path")
    kvt_reaper_note "+ file $__kvt_path"
    if [ "$2" = dir ]; then
      mkdir -m 700 "$__kvt_path" 2>/dev/null && break
    else
      (set -C && : >"$__kvt_path") 2>/dev/null && break
    fi
    unset 'KVT_TMP_LIST[-1]' # not ours
    [ -e "$__kvt_path" ] || { echo "kvt_tmp_make: cannot create $__kvt_path" >&2; return 1; }
  done
  printf -v "$1" '%s' "$__kvt_path"
}

kvt_tmpfile() {
  kvt_tmp_make "$1" file
}

kvt_tmpdir() {
  kvt_tmp_make "$1" dir
}

kvt_on_interrupt() {
  KVT_INTERRUPT_FN=$1
}

kvt_at_exit() {
  KVT_EXIT_CMDS+=("$1")
}

kvt_cleanup() {
  local rc=$? cmd ns tmp
  trap '' INT TERM HUP
  set +e
  [ "$KVT_CLEANED" = 1 ] && return "$rc"
  KVT_CLEANED=1
  for cmd in "${KVT_EXIT_CMDS[@]}"; do
    eval "$cmd"
  done
  kvt_stop "${KVT_PID_LIST[@]}" $(jobs -p)
  for ns in "${KVT_NETNS_LIST[@]}"; do
    kvt_netns_remove "$ns"
  done
  for tmp in "${KVT_TMP_LIST[@]}"; do
    rm -rf -- "$tmp"
  done
  return "$rc"
}

kvt_on_signal() {
  trap '' INT TERM HUP
  if [ -n "$KVT_INTERRUPT_FN" ]; then
    "$KVT_INTERRUPT_FN" "$1" || true
  fi
  exit $((128 + $1))
}

trap kvt_cleanup EXIT
trap 'kvt_on_signal 1' HUP
trap 'kvt_on_signal 2' INT
trap 'kvt_on_signal 15' TERM
