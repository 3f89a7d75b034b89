#!/usr/bin/env bash
# Two network namespaces joined by a veth pair, for tests that need two hosts on one link
# (mDNS among them): nothing reaches the machine's real interfaces.
#
#   veth-pair.sh up NS_A NS_B [IF_A IF_B [PREFIX]]
#       creates NS_A and NS_B when missing, loopback up in each, and the link IF_A (in NS_A,
#       PREFIX.1/24) to IF_B (in NS_B, PREFIX.2/24), up with multicast on.
#       Defaults: IF_A veth-a, IF_B veth-b, PREFIX 10.200.0.
#   veth-pair.sh down NS [NS...]
#       ends what still runs in each namespace and deletes it (missing ones are skipped).
# Needs root.
set -euo pipefail

usage() {
    echo "usage: $0 up NS_A NS_B [IF_A IF_B [PREFIX]] | down NS [NS...]" >&2
    exit 2
}

up() {
    local ns_a=$1 ns_b=$2 if_a=${3:-veth-a} if_b=${4:-veth-b} prefix=${5:-10.200.0}
    local ns
    for ns in "$ns_a" "$ns_b"; do
        [[ -e /run/netns/$ns ]] || ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    # Both ends are made inside their namespaces: no name is ever taken on the host.
    ip link add "$if_a" netns "$ns_a" type veth peer name "$if_b" netns "$ns_b"
    ip -n "$ns_a" addr add "$prefix.1/24" dev "$if_a"
    ip -n "$ns_b" addr add "$prefix.2/24" dev "$if_b"
    ip -n "$ns_a" link set "$if_a" multicast on up
    ip -n "$ns_b" link set "$if_b" multicast on up
}

down() {
    local ns
    for ns in "$@"; do
        [[ -e /run/netns/$ns ]] || continue
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
        ip netns delete "$ns"
    done
}

[[ $# -ge 2 ]] || usage
command=$1
shift
case $command in
up) [[ $# -ge 2 && $# -le 5 ]] || usage; up "$@" ;;
down) down "$@" ;;
*) usage ;;
esac
