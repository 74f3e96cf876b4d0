#!/usr/bin/env bash
# orv_timing_app's log against a flood from the network: a multicast slave
# gets thousands of crafted Announces, some with a TLV of an unknown type and
# some whose stepsRemoved is 255. Each kind makes the application print a
# report of several lines; the log holds a burst of them, not one per
# message, and the first one printed once the bound has earned a report
# back says how many were held back.
#
# Usage: it_timing_app_flood.sh BUILD_DIR (runs BUILD_DIR/orv_timing_app).
# Needs root and python3; exits 77 (skipped) otherwise.
set -euo pipefail
build=$(cd "${1:?usage: it_timing_app_flood.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

. "$src/tests/kvt_it_checks.sh"
it_require it_timing_app_flood ip python3
prog=$build/orv_timing_app
if [ ! -x "$prog" ]; then
  echo "it_timing_app_flood: $prog is missing" >&2
  exit 1
fi
. "$src/scripts/kvt_netns.sh"

app=kvtfa$$
peer=kvtfp$$
kvt_netns_add "$app"
kvt_netns_add "$peer"
ip link add kf0 netns "$app" type veth peer name kf1 netns "$peer"
ip -n "$app" link set kf0 up
ip -n "$peer" link set kf1 up
ip -n "$app" addr add 10.9.8.1/24 dev kf0
ip -n "$peer" addr add 10.9.8.2/24 dev kf1
ip -n "$peer" route add 224.0.0.0/4 dev kf1
kvt_tmpdir work

# send.py COUNT KIND: COUNT Announces to the PTP group's general port, each
# with a TLV of an unknown type (tlv) or with stepsRemoved 255 (steps).
cat >"$work/send.py" <<'EOF'
import socket, struct, sys, time
count, kind = int(sys.argv[1]), sys.argv[2]
clock_id = bytes([0x02, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x42])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("10.9.8.2"))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
steps = 255 if kind == "steps" else 0
tlv = struct.pack(">HH4s", 0x0100, 4, bytes(4)) if kind == "tlv" else b""
body = (bytes(10) + struct.pack(">hB", 37, 0) + struct.pack(">BBBHB", 128, 6, 0x21, 0x4E5D, 128)
        + clock_id + struct.pack(">HB", steps, 0x20))
for seq in range(count):
    header = (struct.pack(">BBHBBH", 0x0B, 0x02, 34 + len(body) + len(tlv), 0, 0, 0) + bytes(12) + clock_id
              + struct.pack(">HHBb", 1, seq & 0xFFFF, 5, 1))
    s.sendto(header + body + tlv, ("224.0.1.129", 320))
    if seq % 100 == 99:
        time.sleep(0.01)  # the receive queue of the application is not the test
EOF

FLOOD=3000
BURST=5 # KVT_TRACE_RATE_BURST
log=$work/orv_timing_app.log
(cd "$work" && ip netns exec "$app" "$prog" --scenario examplePtpMulticastSlave --if kf0 --local 10.9.8.1 \
  --sim-device --sim-clock 0,0 --sw-timestamps --host-fixture --no-align-wait --duration 24 \
  >"$work/out" 2>&1) &
pid=$!
kvt_track "$pid"
for _ in $(seq 100); do
  grep -q "started" "$work/out" 2>/dev/null && break
  sleep 0.1
done
sleep 1

lines() { wc -l <"$log"; }
count() { grep -cF -- "$1" "$log" || true; }

start_case "a flood prints a burst of reports"
before=$(lines)
ip netns exec "$peer" python3 "$work/send.py" "$FLOOD" tlv
ip netns exec "$peer" python3 "$work/send.py" "$FLOOD" steps
sleep 1
grown=$(($(lines) - before))
tlv=$(count "Unknown TLV: Port")
steps=$(count "MAX Steps Removed Event message: Clock")
echo "    $FLOOD + $FLOOD messages: +$grown lines ($tlv unknown TLV reports, $steps max stepsRemoved reports)"
[ "$tlv" -ge 1 ] && [ "$tlv" -le "$BURST" ] || fail "$tlv unknown TLV reports"
[ "$steps" -ge 1 ] && [ "$steps" -le "$BURST" ] || fail "$steps max stepsRemoved reports"
# Each report: 2 and 7 lines; the rest is what the slave prints anyway.
[ "$grown" -le 100 ] || fail "the log grew by $grown lines: $(tail -n 20 "$log" | tr '\n' '|')"
finish_case

start_case "the next report once earned back says how many were held back"
sleep 11 # the bound earns a report back every 10 s
ip netns exec "$peer" python3 "$work/send.py" 1 tlv
ip netns exec "$peer" python3 "$work/send.py" 1 steps
sleep 1
grep -qE "^\([0-9]+ more reports suppressed of: Unknown TLV: Port %u: \)" "$log" ||
  fail "no summary of the unknown TLV reports: $(grep suppressed "$log" | tr '\n' '|')"
grep -qE "^\([0-9]+ more reports suppressed of: MAX Steps Removed Event message: Clock %u: \)" "$log" ||
  fail "no summary of the max stepsRemoved reports: $(grep suppressed "$log" | tr '\n' '|')"
grep "more reports suppressed of" "$log" | sed 's/^/    /'
finish_case

start_case "the run ends well"
wait_end "$pid"
[ "$end_rc" = 0 ] || fail "orv_timing_app exit status $end_rc: $(tail -n 5 "$work/out" | tr '\n' '|')"
finish_case
summary
