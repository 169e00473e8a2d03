#!/usr/bin/env bash
# A branch office a delayed link away from the server, on this machine alone:
#   bench/link.sh up DIR DELAY          the namespace tallyra-branch (10.77.0.2) reaches 10.77.0.1
#                                       (this namespace's bridge tlsrv) through Debian's vde_switch
#                                       and wirefilter, which delay each direction by DELAY ms (whole
#                                       milliseconds), or one direction alone as LR<ms>
#   bench/link.sh down DIR              removes it all
# The kernel here has no netem, so the delay is wirefilter's: the branch's veth sits on a bridge
# with tap A, which vde_switch serves; wirefilter carries the switch's frames to tap B, on the
# server's bridge. Needs root. Traffic stays on this machine: nothing routes beyond the bridges.
set -euo pipefail
action="${1:?up or down}"
dir="${2:?a folder for the switch socket and its logs}"
ns=tallyra-branch

down() {
  [ -f "$dir/switch.pid" ] && kill "$(cat "$dir/switch.pid")" 2>/dev/null || true
  pkill -f "wirefilter -v $dir/switch" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  for dev in tlveth tltapa tltapb tlbranch tlsrv; do ip link del "$dev" 2>/dev/null || true; done
}

case "$action" in
up)
  delay="${3:?delay in ms each way, or LR<ms> one way}"
  [ "$(id -u)" -eq 0 ] || { echo "link.sh: needs root (namespaces, taps)" >&2; exit 1; }
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
    { echo "link.sh: needs Debian's vde-switch and vde-wirefilter" >&2; exit 1; }
  mkdir -p "$dir"
  down
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add tlsrv type bridge
  ip addr add 10.77.0.1/24 dev tlsrv
  ip link set tlsrv up
  ip link add tlbranch type bridge
  ip link set tlbranch up
  ip tuntap add dev tltapa mode tap
  ip tuntap add dev tltapb mode tap
  ip link set tltapa master tlbranch up
  ip link set tltapb master tlsrv up
  ip link add tlveth type veth peer name tlveth-b
  ip link set tlveth master tlbranch up
  ip link set tlveth-b netns "$ns"
  ip -n "$ns" addr add 10.77.0.2/24 dev tlveth-b
  ip -n "$ns" link set tlveth-b up
  vde_switch --daemon --hub --tap tltapa --sock "$dir/switch" --pidfile "$dir/switch.pid" \
    </dev/null >"$dir/switch.log" 2>&1
  for _ in $(seq 50); do [ -e "$dir/switch/ctl" ] && break; sleep 0.1; done
  setsid -f sh -c "sleep infinity | wirefilter -v $dir/switch:tap://tltapb -d $delay" \
    </dev/null >"$dir/wirefilter.log" 2>&1
  # The round trip as the branch sees it.
  for _ in $(seq 50); do ip netns exec "$ns" ping -c1 -W1 10.77.0.1 >/dev/null 2>&1 && break; sleep 0.2; done
  ip netns exec "$ns" ping -c5 -i0.2 -q 10.77.0.1 | sed -n 's|^rtt [^=]*= [0-9.]*/\([0-9.]*\)/.*|round trip \1 ms|p'
  ;;
down)
  down
  ;;
*)
  echo "link.sh: up or down" >&2
  exit 1
  ;;
esac
