#!/usr/bin/env bash
# Every scenario of orv_timing_app against a counterpart, on veth pairs in
# network namespaces, with the simulated device and clock, software stamps
# and the host fixture:
#
#   [kvtxm<pid>_<n>: counterpart master]  m<n> ==veth== s<n>  [kvtxs<pid>_<n>: scenario under test]
#                                                        s<n>b, s<n>c: ports 1 and 2 (veth ends whose peers
#                                                                      stay in the same namespace)
#
# Each row is one pair: a master scenario and a slave or boundary-clock
# scenario of the same profile, each on the addresses its help line names
# (or given with --local/--dest where two scenarios of a pair share one).
# The counterpart master's interface has the lower MAC, so where the two
# clocks tie in the best-master comparison the master wins.
#
# A pair passes when both programs start with status 0, stop with exit 0,
# the slave side's stream 0 is SLAVE at the end with at least 10 offsets
# measured in SLAVE and the median of the last 10 within 5 us, the master side's stream (where it
# has one) is MASTER at the end, and nothing is left (processes, the
# program's temporary directories under its TMPDIR, the namespaces). Masters are so taken as
# masters by the slave of their pair.
#
# linuxptp's ptp4l is the counterpart nobody here wrote: a ptp4l slave of
# every master scenario and a ptp4l master of every slave scenario, in the
# profile's settings (those of linuxptp's shipped configurations; unicast
# slaves ask for 60 s contracts). ptp4l uses software time stamps on the
# host clock and runs under the clock guard (BUILD_DIR/tests/kvt_test_clock_guard),
# so that nothing it does can set or steer a host clock: a master runs
# free, a slave runs the null servo with the step thresholds off. A master
# scenario with a ptp4l slave runs its simulated clock on the host clock
# (no initial phase, no frequency error): ptp4l's offsets then measure the
# time the scenario puts on the wire, and its announced timescale. A ptp4l
# slave passes when it takes the scenario as its best master and the median
# of its last 10 offsets is within 5 us; a ptp4l master when the scenario
# under test passes as against one of ours.
#
# A healthy run logs no error: no line of either program's output or log
# holds "ERROR", "Error", "fail" or "failed" (a pair that logs one fails,
# with the line).
#
# The status line gives the stream the clock follows (else stream 0): a
# scenario with several streams (several servers, or the peer-delay stream
# of L2P2P beside the one that carries Sync) synchronises through one.
#
# The pairs run KVT_MATRIX_JOBS at a time (default 16; a pair with ptp4l,
# which runs one of our programs, counts half) for KVT_MATRIX_SECONDS
# (default 32); the G.8275 rows run KVT_MATRIX_LOCK_SECONDS (default 120):
# their streams stay UNCALIBRATED until the clock-recovery engine reports
# phase lock, some 75 s after the first Sync with the stand-ins. Rows with a
# duration of their own start first. Each pair's output and the
# library logs are kept under BUILD_DIR/scenario_matrix/<row>/; the matrix
# (every scenario and what it reached) is BUILD_DIR/scenario_matrix/matrix.txt.
# A failing pair prints a short summary.
#
# Usage: it_scenario_matrix.sh BUILD_DIR [ROW_FILTER]  (rows whose text
# matches the extended regular expression). Needs root and ptp4l; exits 77
# otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_scenario_matrix.sh BUILD_DIR [ROW_FILTER]}" && pwd)
filter=${2:-}
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_scenario_matrix ip setsid ptp4l
prog=$build/orv_timing_app
guard=$build/tests/kvt_test_clock_guard
for f in "$prog" "$guard"; do
  if [ ! -x "$f" ]; then
    echo "it_scenario_matrix: $f is missing" >&2
    exit 1
  fi
done
if ! "$guard" --check >/dev/null 2>&1; then
  echo "it_scenario_matrix: the clock guard does not hold here; ptp4l is not run unguarded" >&2
  exit 1
fi
ptp4l=$(command -v ptp4l)
. "$src/scripts/kvt_netns.sh"

jobs_max=${KVT_MATRIX_JOBS:-16}
duration=${KVT_MATRIX_SECONDS:-32}
lock_duration=${KVT_MATRIX_LOCK_SECONDS:-120}
out=$build/scenario_matrix
rm -rf "$out"
mkdir -p "$out/tmp"
# The programs' temporary directories go there, so that what they leave is
# theirs alone.
export TMPDIR=$out/tmp

# Rows: family | master scenario | its addresses | its options | scenario
# under test | addresses of its interfaces 1, 2, 3 (comma-separated lists,
# "-" none) | its options [| L: runs lock_duration seconds [| prefixes routed
# on the slave side's interface 1: far ends of the scenario that the pair has
# no counterpart for, reachable as through a router]]. Interfaces 2 and 3 are
# made only for the scenarios with two or three ports.
#
# The master runs 4 s longer than the slave, whose last status lines so
# never see the master stop.
#
# A row whose master or scenario under test is "ptp4l" has ptp4l there: its
# options are the profile (ptp4l_conf below) and, for a slave, "uni=ADDRESS"
# (the master it asks for unicast service); the address list is ptp4l's.
#
# KNOWN (master/slave): pairs that do not synchronise yet, with the fault seen (open
# work): such a pair that fails is reported as known and does not fail the
# test; one that passes is reported so that its mark goes.
declare -A KNOWN=()
known=0
ROWS=(
  "default|examplePtpMulticastMaster|10.0.0.230/24||examplePtpMulticastSlave|10.0.0.235/24||"
  "default|examplePtpMulticastMaster|10.0.0.230/24|--dest 224.0.1.130|examplePtpMulticastSlaveB|10.0.0.210/24||"
  "default|examplePtpMulticastMaster|10.0.0.230/24||examplePtpMulticastTwoPortSlave|10.0.0.205/24 10.0.0.206/24 -||"
  "default|examplePtpUnicastMaster|10.0.0.230/24||examplePtpUnicastSlave|10.0.0.235/24||"
  "default|examplePtpUnicastMasterA|10.0.0.106/24||examplePtpUnicastMultiServerSlave|10.0.0.210/24|"
  "default|examplePtpUnicastMasterB|10.0.0.107/24||examplePtpUnicastMultiServerSlave|10.0.0.210/24|"
  "default|examplePtpUnicastMasterC|10.0.0.108/24||examplePtpUnicastMultiServerSlave|10.0.0.210/24|"
  "default|examplePtpUnicastMaster|10.0.0.230/24||examplePtpUnicastHybridSlave|10.0.0.205/24||"
  "default|examplePtpUnicastMaster|10.0.0.105/24|--local 10.0.0.105|examplePtpUnicastMultiServerSlave|10.0.0.210/24||"
  "802.1AS|examplePtp802p1asMaster|||examplePtp802p1asSlave|||"
  "802.1AS|examplePtp802p1asMaster|||examplePtp802p1asBC|- -||"
  "AES67|examplePtpAes67Master|10.0.0.1/24||examplePtpAes67Slave|10.0.0.2/24||"
  "AES67|examplePtpAes67Master|10.0.0.1/24||examplePtpAes67BC|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "AES-R16|examplePtpAesR16Master|10.0.0.1/24||examplePtpAesR16Slave|10.0.0.2/24||"
  "AES-R16|examplePtpAesR16Master|10.0.0.1/24||examplePtpAesR16BC|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "L3E2E-v4|examplePtp62439L3E2EMasterIPv4|10.0.0.1/24||examplePtp62439L3E2ESlaveIPv4|10.0.0.2/24||"
  "L3E2E-v4|examplePtp62439L3E2EMasterIPv4|10.0.0.1/24||examplePtp62439L3E2EBCIPv4|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "L3E2E-v6|examplePtp62439L3E2EMasterIPv6|fd00::1/64||examplePtp62439L3E2ESlaveIPv6|fd00::2/64||"
  "L3E2E-v6|examplePtp62439L3E2EMasterIPv6|fd00::1/64||examplePtp62439L3E2EBCIPv6|fd00::3/64 fd00:1::3/64 -|--local2 fd00:1::3"
  "SMPTE|examplePtpSmpteMaster|10.0.0.1/24||examplePtpSmpteSlave|10.0.0.2/24||"
  "SMPTE|examplePtpSmpteMaster|10.0.0.1/24||examplePtpSmpteBC|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "G.8265.1|examplePtpTelecomG8265MasterA|10.1.3.109/24|--local 10.1.3.109|examplePtpTelecomG8265Slave|10.1.3.200/24|||10.1.2.0/24"
  "G.8265.1|examplePtpTelecomG8265MasterA|10.0.0.240/24||examplePtpTelecomG8265BC|10.0.0.250/24 10.0.1.240/24 -||"
  "G.8265.1|examplePtpTelecomG8265MasterB|10.0.1.240/24|--local 10.0.1.240|examplePtpTelecomG8265BCSlave|10.0.1.250/24||"
  "G.8265.1|examplePtpTelecomG8265MasterB|10.0.0.241/24||examplePtpTelecomG8265Slave|10.0.0.200/24|--local 10.0.0.200 --dest 10.0.0.241 --dest2 10.0.0.242"
  "G.8275.1|examplePtpTelecomPhaseG8275p1Master|||examplePtpTelecomPhaseG8275p1Slave|||L"
  "G.8275.1|examplePtpTelecomPhaseG8275p1Master|||examplePtpTelecomPhaseG8275p1BC|- - -||L"
  "G.8275.1-v4|examplePtpTelecomPhaseG8275p1MasterIPv4|10.1.3.109/24|--local 10.1.3.109|examplePtpTelecomPhaseG8275p1SlaveIPv4|10.1.3.200/24||L"
  "G.8275.1-v4|examplePtpTelecomPhaseG8275p1MasterIPv4|10.0.0.200/24|--local 10.0.0.200|examplePtpTelecomPhaseG8275p1BcIPv4|10.0.0.205/24 10.0.1.206/24 -||L"
  "G.8275.1-v4|examplePtpTelecomPhaseG8275p1MasterIPv4|10.0.1.200/24|--local 10.0.1.200 --dest 224.0.1.130|examplePtpTelecomPhaseG8275p1BcSlaveIPv4|10.0.1.207/24||L"
  "G.8275.2|examplePtpTelecomPhaseG8275p2Master|10.1.3.109/24|--local 10.1.3.109|examplePtpTelecomPhaseG8275p2Slave|10.1.3.200/24||L"
  "G.8275.2|examplePtpTelecomPhaseG8275p2Master|10.0.0.240/24|--local 10.0.0.240|examplePtpTelecomPhaseG8275p2BC|10.0.0.205/24 10.0.1.206/24 -|--local2 10.0.1.206|L"
  "G.8275.2|examplePtpTelecomPhaseG8275p2BCVirtualPort|10.0.0.121/24||examplePtpTelecomPhaseG8275p2Slave|10.0.0.200/24|--local 10.0.0.200 --dest 10.0.0.121|L"
  "L2P2P|examplePtp62439L2P2PMaster|||examplePtp62439L2P2PSlave|||"
  "L2P2P|examplePtp62439L2P2PMaster|||examplePtp62439L2P2PBC|- -||"
  # ptp4l slaves of the master scenarios
  "default|examplePtpMulticastMaster|10.0.0.230/24||ptp4l|10.0.0.235/24|v4"
  "default|examplePtpUnicastMaster|10.0.0.230/24||ptp4l|10.0.0.235/24|v4 uni=10.0.0.230"
  "default|examplePtpUnicastMasterA|10.0.0.106/24||ptp4l|10.0.0.210/24|v4 uni=10.0.0.106"
  "default|examplePtpUnicastMasterB|10.0.0.107/24||ptp4l|10.0.0.210/24|v4 uni=10.0.0.107"
  "default|examplePtpUnicastMasterC|10.0.0.108/24||ptp4l|10.0.0.210/24|v4 uni=10.0.0.108"
  "802.1AS|examplePtp802p1asMaster|||ptp4l||gptp"
  "AES67|examplePtpAes67Master|10.0.0.1/24||ptp4l|10.0.0.2/24|v4"
  "AES-R16|examplePtpAesR16Master|10.0.0.1/24||ptp4l|10.0.0.2/24|v4"
  "L3E2E-v4|examplePtp62439L3E2EMasterIPv4|10.0.0.1/24||ptp4l|10.0.0.2/24|v4"
  "L3E2E-v6|examplePtp62439L3E2EMasterIPv6|fd00::1/64||ptp4l|fd00::2/64|v6"
  "SMPTE|examplePtpSmpteMaster|10.0.0.1/24||ptp4l|10.0.0.2/24|smpte"
  "G.8265.1|examplePtpTelecomG8265MasterA|10.1.3.109/24|--local 10.1.3.109|ptp4l|10.1.3.200/24|g8265 uni=10.1.3.109"
  "G.8265.1|examplePtpTelecomG8265MasterB|10.0.0.241/24||ptp4l|10.0.0.200/24|g8265 uni=10.0.0.241"
  "G.8275.1|examplePtpTelecomPhaseG8275p1Master|||ptp4l||g8275.1"
  "G.8275.1-v4|examplePtpTelecomPhaseG8275p1MasterIPv4|10.1.3.109/24|--local 10.1.3.109|ptp4l|10.1.3.200/24|g8275.1-v4"
  "G.8275.2|examplePtpTelecomPhaseG8275p2Master|10.1.3.109/24|--local 10.1.3.109|ptp4l|10.1.3.200/24|g8275.2 uni=10.1.3.109"
  "G.8275.2|examplePtpTelecomPhaseG8275p2BCVirtualPort|10.0.0.121/24||ptp4l|10.0.0.200/24|g8275.2 uni=10.0.0.121"
  "L2P2P|examplePtp62439L2P2PMaster|||ptp4l||l2p2p"
  # ptp4l masters of the slave scenarios
  "default|ptp4l|10.0.0.230/24|v4|examplePtpMulticastSlave|10.0.0.235/24||"
  "default|ptp4l|10.0.0.230/24|v4|examplePtpMulticastSlaveB|10.0.0.210/24|--dest 224.0.1.129"
  "default|ptp4l|10.0.0.230/24|v4|examplePtpMulticastTwoPortSlave|10.0.0.205/24 10.0.0.206/24 -||"
  "default|ptp4l|10.0.0.230/24|v4 listen|examplePtpUnicastSlave|10.0.0.235/24||"
  "default|ptp4l|10.0.0.230/24|v4 listen|examplePtpUnicastHybridSlave|10.0.0.205/24||"
  "default|ptp4l|10.0.0.105/24|v4 listen|examplePtpUnicastMultiServerSlave|10.0.0.210/24||"
  "802.1AS|ptp4l||gptp|examplePtp802p1asSlave|||"
  "802.1AS|ptp4l||gptp|examplePtp802p1asBC|- -||"
  "AES67|ptp4l|10.0.0.1/24|v4|examplePtpAes67Slave|10.0.0.2/24||"
  "AES67|ptp4l|10.0.0.1/24|v4|examplePtpAes67BC|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "AES-R16|ptp4l|10.0.0.1/24|v4|examplePtpAesR16Slave|10.0.0.2/24||"
  "AES-R16|ptp4l|10.0.0.1/24|v4|examplePtpAesR16BC|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "L3E2E-v4|ptp4l|10.0.0.1/24|v4|examplePtp62439L3E2ESlaveIPv4|10.0.0.2/24||"
  "L3E2E-v4|ptp4l|10.0.0.1/24|v4|examplePtp62439L3E2EBCIPv4|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "L3E2E-v6|ptp4l|fd00::1/64|v6|examplePtp62439L3E2ESlaveIPv6|fd00::2/64||"
  "L3E2E-v6|ptp4l|fd00::1/64|v6|examplePtp62439L3E2EBCIPv6|fd00::3/64 fd00:1::3/64 -|--local2 fd00:1::3"
  "SMPTE|ptp4l|10.0.0.1/24|smpte|examplePtpSmpteSlave|10.0.0.2/24||"
  "SMPTE|ptp4l|10.0.0.1/24|smpte|examplePtpSmpteBC|10.0.0.3/24 10.0.1.3/24 -|--local2 10.0.1.3"
  "G.8265.1|ptp4l|10.1.3.109/24|g8265 listen|examplePtpTelecomG8265Slave|10.1.3.200/24|||10.1.2.0/24"
  "G.8265.1|ptp4l|10.0.0.240/24|g8265 listen|examplePtpTelecomG8265BC|10.0.0.250/24 10.0.1.240/24 -||"
  "G.8265.1|ptp4l|10.0.1.240/24|g8265 listen|examplePtpTelecomG8265BCSlave|10.0.1.250/24||"
  "G.8275.1|ptp4l||g8275.1|examplePtpTelecomPhaseG8275p1Slave|||L"
  "G.8275.1|ptp4l||g8275.1|examplePtpTelecomPhaseG8275p1BC|- - -||L"
  "G.8275.1-v4|ptp4l|10.1.3.109/24|g8275.1-v4|examplePtpTelecomPhaseG8275p1SlaveIPv4|10.1.3.200/24||L"
  "G.8275.1-v4|ptp4l|10.0.0.200/24|g8275.1-v4|examplePtpTelecomPhaseG8275p1BcIPv4|10.0.0.205/24 10.0.1.206/24 -||L"
  "G.8275.1-v4|ptp4l|10.0.1.200/24|g8275.1-v4|examplePtpTelecomPhaseG8275p1BcSlaveIPv4|10.0.1.207/24|--dest 224.0.1.129|L"
  "G.8275.2|ptp4l|10.1.3.109/24|g8275.2 listen|examplePtpTelecomPhaseG8275p2Slave|10.1.3.200/24||L"
  "G.8275.2|ptp4l|10.0.0.240/24|g8275.2 listen|examplePtpTelecomPhaseG8275p2BC|10.0.0.205/24 10.0.1.206/24 -|--local2 10.0.1.206|L"
  "L2P2P|ptp4l||l2p2p|examplePtp62439L2P2PSlave|||"
  "L2P2P|ptp4l||l2p2p|examplePtp62439L2P2PBC|- -||"
)

common=(--sim-device --sw-timestamps --host-fixture --no-align-wait)
# The simulated clock of a scenario: off the host clock by 1 us and 100 ppb
# against one of ours or a ptp4l master, on it against a ptp4l slave.
sim_off=(--sim-clock 1000,100)
sim_on=(--sim-clock 0,0)

# ptp4l_conf ROLE PROFILE [OPTION...] IF: ptp4l's configuration for the
# profile (PROFILE: v4, v6, smpte, gptp, l2p2p, g8265, g8275.1, g8275.1-v4,
# g8275.2) as master or slave. Options: "listen" (a master grants unicast
# service), "uni=ADDRESS" (a slave asks ADDRESS for it, for 60 s).
ptp4l_conf() {
  local role=$1 profile=$2 ifname=${!#} opt uni="" listen=0
  for opt in "${@:3:$#-3}"; do
    case $opt in
      listen) listen=1 ;;
      uni=*) uni=${opt#uni=} ;;
    esac
  done
  local transport=UDPv4 domain=0
  echo "[global]"
  echo "time_stamping software"
  echo "tx_timestamp_timeout 100"
  echo "announceReceiptTimeout 3"
  case $profile in
    v6) transport=UDPv6; echo "udp6_scope 0x05" ;; # the site-local group FF05::181
    smpte) domain=127 ;;
    gptp)
      transport=L2
      printf '%s\n' "gmCapable 1" "logAnnounceInterval 0" "logSyncInterval -3" "syncReceiptTimeout 3" \
        "neighborPropDelayThresh 20000000" "min_neighbor_prop_delay -20000000" "assume_two_step 1" \
        "path_trace_enabled 1" "follow_up_info 1" "transportSpecific 0x1" "ptp_dst_mac 01:80:C2:00:00:0E" \
        "p2p_dst_mac 01:80:C2:00:00:0E" "delay_mechanism P2P" "asCapable auto" "tx_timestamp_timeout 200"
      ;;
    l2p2p) transport=L2; echo "delay_mechanism P2P"; echo "neighborPropDelayThresh 20000000" ;;
    g8265) domain=4; printf '%s\n' "hybrid_e2e 1" "inhibit_multicast_service 1" ;;
    g8275.1 | g8275.1-v4)
      domain=24
      printf '%s\n' "dataset_comparison G.8275.x" "G.8275.defaultDS.localPriority 128" "maxStepsRemoved 255" \
        "logAnnounceInterval -3" "logSyncInterval -4" "logMinDelayReqInterval -4" "G.8275.portDS.localPriority 128"
      if [ "$profile" = g8275.1 ]; then transport=L2; echo "ptp_dst_mac 01:80:C2:00:00:0E"; fi
      ;;
    g8275.2)
      domain=44
      printf '%s\n' "dataset_comparison G.8275.x" "G.8275.defaultDS.localPriority 128" "maxStepsRemoved 255" \
        "logAnnounceInterval 0" "logSyncInterval -4" "logMinDelayReqInterval -4" "G.8275.portDS.localPriority 128" \
        "hybrid_e2e 1" "inhibit_multicast_service 1"
      ;;
  esac
  echo "network_transport $transport"
  echo "domainNumber $domain"
  if [ "$role" = slave ]; then
    # The null servo never steps or steers; with the step thresholds off
    # it does not even ask. One "master offset" line per sample.
    printf '%s\n' "slaveOnly 1" "clock_servo nullf" "first_step_threshold 0.0" "step_threshold 0.0" \
      "summary_interval -7"
    # A slave-only clock also ranks last where priority1 counts (the
    # G.8275 comparison ignores it and wants the profile's 128).
    case $profile in g8275*) ;; *) printf '%s\n' "priority1 255" "priority2 255" ;; esac
  else
    # A grandmaster that the scenario's clock (a slave, or a boundary
    # clock of class 187 or 248) ranks above itself: class 6, as a
    # grandmaster locked to its reference announces; G.8265.1 knows the
    # classes of its quality levels only, 84 (QL-PRC) the best.
    printf '%s\n' "free_running 1" "masterOnly 1" "clockClass $([ "$profile" = g8265 ] && echo 84 || echo 6)"
    # ptp4l grants unicast service once it is MASTER, after three Announce
    # intervals of listening: where the profile leaves the interval open,
    # the shortest of them all (1/8 s), so that a slave's first requests
    # are not refused into their lockout.
    case $profile in v4 | v6 | smpte | l2p2p | g8265) echo "logAnnounceInterval -3" ;; esac
  fi
  if [ -n "$uni" ]; then
    printf '%s\n' "unicast_req_duration 60" "[unicast_master_table]" "table_id 1" "logQueryInterval 0" \
      "$transport $uni"
  fi
  echo "[$ifname]"
  [ "$listen" = 0 ] || echo "unicast_listen 1"
  [ -z "$uni" ] || echo "unicast_master_table 1"
}

# ptp4l_run NS IF ROLE OPTIONS OUT: ptp4l in the namespace, guarded, its
# output in OUT, its configuration beside it; the pid in p4pid.
ptp4l_run() {
  local ns=$1 ifname=$2 role=$3 conf=${5%.out}.cfg
  local -a opts
  read -r -a opts <<<"$4"
  ptp4l_conf "$role" "${opts[@]}" "$ifname" >"$conf"
  ip netns exec "$ns" "$guard" "$ptp4l" -S -m -q -f "$conf" -i "$ifname" >"$5" 2>&1 &
  p4pid=$!
}

# The "master offset" values of a ptp4l output: "yes|no" (it selected a best
# master other than itself and reached UNCALIBRATED or SLAVE), the count
# and the median of the last 10.
ptp4l_offsets() {
  awk '
    /selected best master clock/ && !/assuming the grand master role/ { best = 1 }
    /to (UNCALIBRATED|SLAVE) on/ { state = 1 }
    / master offset / { for (i = 1; i <= NF; i++) if ($i == "offset") off[++n] = $(i + 1) + 0 }
    END {
      k = 0
      for (i = (n > 10 ? n - 9 : 1); i <= n; i++) o[++k] = off[i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (o[j] < o[i]) { t = o[i]; o[i] = o[j]; o[j] = t }
      med = k ? (k % 2 ? o[(k + 1) / 2] : (o[k / 2] + o[k / 2 + 1]) / 2) : 0
      printf "%s %d %d\n", (best && state ? "yes" : "no"), n, med }' "$1"
}

# Whether ptp4l as master of the profile sends the host clock's UTC while
# the scenario's clock runs TAI: ptp4l on software stamps announces the
# arbitrary timescale and sends UTC, where a G.8275 clock runs the PTP
# timescale (TAI).
ptp4l_sends_utc_to_tai() {
  case $1 in g8275*) return 0 ;; *) return 1 ;; esac
}

# Lines of a healthy run's output or log that read as an error.
error_lines() {
  grep -hE 'ERROR|Error|fail|failed' "$@" 2>/dev/null | sort | uniq -c | sort -rn | head -n 5 || true
}


# The status lines ("t=..."): whether stream 0 is SLAVE in the last one and
# has at least 10 offsets measured in SLAVE, the state of the last line, and
# the median of the last 10 such offsets.
last10() {
  grep '^t=' "$1" | awk '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      last = v["stream"]
      if (v["stream"] == "SLAVE" && v["offset_ns"] != "-") off[++n] = v["offset_ns"] + 0 }
    END {
      k = 0
      for (i = (n > 10 ? n - 9 : 1); i <= n; i++) o[++k] = off[i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (o[j] < o[i]) { t = o[i]; o[i] = o[j]; o[j] = t }
      med = k ? (k % 2 ? o[(k + 1) / 2] : (o[k / 2] + o[k / 2 + 1]) / 2) : 0
      printf "%s %s %d\n", (last == "SLAVE" && k == 10 ? "SLAVE" : "no"), last == "" ? "-" : last, med }'
}

# run_pair N ROW: one pair, results in $out/N/result ("PASS ..." or "FAIL ...").
run_pair() {
  local n=$1 row=$2 dir=$out/$1
  local family ms maddr mopts ss saddrs sopts lock routes f secs=$duration prefix
  IFS='|' read -r -a f <<<"$row"
  family=${f[0]} ms=${f[1]} maddr=${f[2]-} mopts=${f[3]-} ss=${f[4]} saddrs=${f[5]-} sopts=${f[6]-}
  lock=${f[7]-} routes=${f[8]-}
  [ "$lock" != L ] || secs=$lock_duration
  local A=kvtxm$$_$n B=kvtxs$$_$n reasons="" mrc=0 src_=0 ifs p4pid
  mkdir -p "$dir"
  ip netns add "$A"
  ip netns add "$B"
  ip -n "$A" link set lo up
  ip -n "$B" link set lo up
  ip link add "m$n" netns "$A" address "02:00:00:00:$(printf %02x $((n % 256))):01" type veth \
    peer name "s$n" netns "$B" address "02:00:00:00:$(printf %02x $((n % 256))):02"
  ip -n "$A" link set "m$n" up
  ip -n "$B" link set "s$n" up
  kvt_addrs_add "$A" "m$n" "$maddr"
  read -r -a ifs <<<"${saddrs:--}"
  kvt_addrs_add "$B" "s$n" "${ifs[0]}"
  local sif=(--if "s$n") k name
  for k in 1 2; do
    [ "${#ifs[@]}" -gt "$k" ] || break
    name=s$n$([ "$k" = 1 ] && echo b || echo c)
    ip -n "$B" link add "$name" type veth peer name "p$name"
    ip -n "$B" link set "$name" up
    ip -n "$B" link set "p$name" up
    kvt_addrs_add "$B" "$name" "${ifs[$k]}"
    sif+=("--if$((k + 1))" "$name")
  done
  for ns in "$A" "$B"; do
    ip -n "$ns" route add 224.0.0.0/4 dev "$([ "$ns" = "$A" ] && echo "m$n" || echo "s$n")" 2>/dev/null || true
  done
  for prefix in $routes; do ip -n "$B" route add "$prefix" dev "s$n"; done
  local mpid spid
  if [ "$ms" = ptp4l ]; then
    ptp4l_run "$A" "m$n" master "$mopts" "$dir/master.out"
    mpid=$p4pid
  else
    local msim=("${sim_off[@]}")
    [ "$ss" != ptp4l ] || msim=("${sim_on[@]}")
    (cd "$dir" && exec ip netns exec "$A" "$prog" --scenario "$ms" --if "m$n" $mopts "${common[@]}" "${msim[@]}" \
       --duration "$((secs + 4))" --log master.log >master.out 2>&1) &
    mpid=$!
  fi
  if [ "$ss" = ptp4l ]; then
    ptp4l_run "$B" "s$n" slave "$sopts" "$dir/slave.out"
    spid=$p4pid
    sleep "$secs"
  else
    # Against a ptp4l master that sends UTC to a clock on TAI, the
    # scenario's clock starts near ptp4l's time (1 us off, as against one of
    # ours), currentUtcOffset behind TAI: the pair measures the
    # synchronisation, not the 37 s step that the arbitrary timescale asks.
    local ssim=("${sim_off[@]}")
    if [ "$ms" = ptp4l ] && ptp4l_sends_utc_to_tai "${mopts%% *}"; then ssim=(--sim-clock -36999999000,100); fi
    (cd "$dir" && exec ip netns exec "$B" "$prog" --scenario "$ss" "${sif[@]}" $sopts "${common[@]}" \
       "${ssim[@]}" --duration "$secs" --log slave.log >slave.out 2>&1) &
    spid=$!
  fi
  # ptp4l runs until the scenario it faces is done; it must not have ended
  # by itself. Our programs end by themselves.
  local side pid rc
  for side in slave master; do
    if [ "$side" = slave ]; then pid=$spid; else pid=$mpid; fi
    rc=0
    if [ "$([ "$side" = slave ] && echo "$ss" || echo "$ms")" = ptp4l ]; then
      kvt_alive "$pid" || reasons+=" ptp4l-ended-early"
      kvt_stop "$pid"
    else
      wait "$pid" || rc=$?
    fi
    if [ "$side" = slave ]; then src_=$rc; else mrc=$rc; fi
  done
  [ -z "$(ip netns pids "$A")$(ip netns pids "$B")" ] || reasons+=" processes-left"
  ip netns del "$A"
  ip netns del "$B"
  [ "$mrc" = 0 ] || reasons+=" master-exit=$mrc"
  [ "$src_" = 0 ] || reasons+=" exit=$src_"
  [ "$ms" = ptp4l ] || grep -q "started with status 0" "$dir/master.out" || reasons+=" master-not-started"
  [ "$ss" = ptp4l ] || grep -q "started with status 0" "$dir/slave.out" || reasons+=" not-started"
  local sync mstate sstate med count taken
  if [ "$ss" = ptp4l ]; then
    read -r taken count med < <(ptp4l_offsets "$dir/slave.out")
    [ "$taken" = yes ] || reasons+=" ptp4l-took-no-master"
    [ "$count" -ge 10 ] || reasons+=" ptp4l-fewer-than-10-offsets"
    sstate="ptp4l slave ($count offsets)"
  else
    read -r sync _ med < <(last10 "$dir/slave.out")
    [ "$sync" = SLAVE ] || reasons+=" not-SLAVE-or-fewer-than-10-offsets"
    sstate=$(grep '^t=' "$dir/slave.out" | tail -n 1 | sed -n 's/.* stream=\([^ ]*\).*/\1/p' || true)
  fi
  [ "${med#-}" -le 5000 ] 2>/dev/null || reasons+=" median-offset=${med}ns"
  if [ "$ms" = ptp4l ]; then
    mstate="ptp4l master"
  else
    mstate=$(grep '^t=' "$dir/master.out" | tail -n 1 | sed -n 's/.* stream=\([^ ]*\).*/\1/p' || true)
    case $mstate in MASTER | -) ;; *) reasons+=" master-stream=$mstate" ;; esac
  fi
  # Our programs' output and logs (not ptp4l's): no error line.
  local ours=() errs
  [ "$ms" = ptp4l ] || ours+=("$dir/master.out" "$dir/master.log")
  [ "$ss" = ptp4l ] || ours+=("$dir/slave.out" "$dir/slave.log")
  errs=$(error_lines "${ours[@]}")
  [ -z "$errs" ] || reasons+=" error-lines"
  {
    printf '%s %s %s: %s, median of the last 10 offsets %s ns\n' "${reasons:+FAIL}" "${reasons:-PASS}" "$ss" \
      "${sstate:-no status}" "${med:--}"
    printf '%s master %s: %s%s\n' "${reasons:+FAIL}" "$ms" "${mstate:-no status}" \
      "$([ -z "$reasons" ] && echo ", taken as master by $ss")"
    [ -z "$reasons" ] || echo "reasons:$reasons"
    [ -z "$errs" ] || echo "$errs" | sed 's/^/error line: /'
  } >"$dir/result"
}

# The running pairs in halves: 2 for a pair of our programs, 1 for a pair
# with ptp4l.
declare -A halves_of=()
running_halves() {
  local p sum=0
  for p in $(jobs -rp); do sum=$((sum + ${halves_of[$p]:-2})); done
  echo "$sum"
}

# The rows with ptp4l test what goes on the wire, which does not depend on
# the build: a ThreadSanitizer build leaves them out (KVT_MATRIX_PTP4L=1
# keeps them) and runs our own pairs, whose programs' threads are its
# concern, at the load the matrix had before ptp4l joined it.
with_ptp4l=${KVT_MATRIX_PTP4L:-}
if [ -z "$with_ptp4l" ]; then
  with_ptp4l=1
  grep -q '^KVT_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && with_ptp4l=0
fi
# Whether a row is left out of this run.
skip_row() {
  [ -z "$filter" ] || [[ $1 =~ $filter ]] || return 0
  [ "$with_ptp4l" = 1 ] || [[ ! $1 =~ \|ptp4l\| ]] || return 0
  return 1
}

start=$(date +%s)
pids=()
# The long rows first, then the others (each keeps its number).
for pass in long short; do
  n=0
  for row in "${ROWS[@]}"; do
    n=$((n + 1))
    skip_row "$row" && continue
    IFS='|' read -r -a f <<<"$row"
    [ "$([ "${f[7]-}" = L ] && echo long || echo short)" = "$pass" ] || continue
    kvt_netns_track "kvtxm$$_$n"
    kvt_netns_track "kvtxs$$_$n"
    halves=2
    [ "${f[1]}" != ptp4l ] && [ "${f[4]}" != ptp4l ] || halves=1
    while [ $(($(running_halves) + halves)) -gt $((2 * jobs_max)) ]; do sleep 0.5; done
    run_pair "$n" "$row" >"$out/$n.trace" 2>&1 &
    pids+=($!)
    halves_of[$!]=$halves
  done
done
for p in "${pids[@]}"; do wait "$p" || true; done

n=0
: >"$out/matrix.txt"
for row in "${ROWS[@]}"; do
  n=$((n + 1))
  skip_row "$row" && continue
  IFS='|' read -r family ms _ _ ss _ _ <<<"$row"
  start_case "$family: $ss against $ms"
  mark=${KNOWN[$ms/$ss]:-}
  if [ -n "$mark" ] && [ -f "$out/$n/result" ] && grep -q '^FAIL' "$out/$n/result"; then
    echo "known [$case_name]: $mark ($(grep '^reasons:' "$out/$n/result"))"
    known=$((known + 1))
    sed "s/^/[$family] /" "$out/$n/result" | grep -v '^\[.*\] \(reasons:\|error line:\)' >>"$out/matrix.txt" || true
    continue
  fi
  [ -z "$mark" ] || echo "note [$case_name]: passes now; its KNOWN mark can go"
  if [ ! -f "$out/$n/result" ]; then
    fail "no result (see $out/$n.trace)"
  elif grep -q '^FAIL' "$out/$n/result"; then
    fail "$(grep '^reasons:' "$out/$n/result")"
    sed 's/^/    /' "$out/$n/result"
    echo "    master: $(grep -v '^t=' "$out/$n/master.out" | tail -n 2 | tr '\n' ' ')"
    echo "    slave:  $(grep -v '^t=' "$out/$n/slave.out" | tail -n 2 | tr '\n' ' ')"
    echo "    details: $out/$n/"
  fi
  sed "s/^/[$family] /" "$out/$n/result" 2>/dev/null | grep -v '^\[.*\] \(reasons:\|error line:\)' >>"$out/matrix.txt" || true
  finish_case
done
start_case "nothing left behind"
left=$(ls -A "$TMPDIR" | tr '\n' ' ')
[ -z "$left" ] || fail "temporary directories left: $left"
for ns in $(ip netns list | awk '{ print $1 }' | grep "^kvtx[ms]$$_" || true); do fail "namespace $ns left"; done
finish_case
echo "matrix in $(($(date +%s) - start)) s, $known known failures: $out/matrix.txt"
summary
