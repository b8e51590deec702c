#!/usr/bin/env bash
# Runs a command while another process keeps one core busy, as on a shared
# machine where some other program is working:
#   scripts/under-load.sh COMMAND [ARG...]
# The busy process is a plain shell loop that never sleeps; it ends with the
# command, however the command ends.
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

bash -c 'while :; do :; done' &
busy=$!
trap 'kill "$busy" 2>/dev/null || true' EXIT
echo "under-load: process $busy keeps one core busy" >&2
"$@"
