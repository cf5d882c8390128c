#!/usr/bin/env bash
# Runs a command in a network namespace of its own: loopback up, with one private address on it,
# so a local-network preview has an address a phone could use and nothing leaves the machine.
# Usage: own-network.sh ADDRESS COMMAND...
set -euo pipefail
address=$1
shift
exec unshare --net -- bash -c 'ip link set lo up && ip addr add "$0/32" dev lo && exec "$@"' "$address" "$@"
