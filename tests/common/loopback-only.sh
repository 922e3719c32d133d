#!/bin/sh
# loopback-only.sh PROGRAM [ARG...]
# Runs PROGRAM in a network namespace of its own whose only interface is the
# loopback one. The network check asks the system resolver for the servers'
# names; in here that query, like anything else sent, cannot leave the machine,
# and servers on 127.0.0.1 still answer. No namespace, no run: the test fails
# rather than running unisolated.
set -eu

if [ "${1:-}" = --inside ]; then
    shift
    ip link set lo up
    others=$(ip -o link show | awk -F': ' '$2 != "lo" { print $2 }')
    if [ -n "$others" ]; then
        echo "loopback-only: the namespace has more than loopback: $others" >&2
        exit 1
    fi
    # Whatever capabilities bringing lo up took, the program runs without
    # them, as it would have run outside.
    if [ "$(id -u)" -ne 0 ]; then
        exec setpriv --inh-caps=-all --ambient-caps=-all -- "$@"
    fi
    exec "$@"
fi

if [ $# -eq 0 ]; then
    echo "usage: $0 PROGRAM [ARG...]" >&2
    exit 2
fi
for tool in unshare ip setpriv; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "loopback-only: $tool is missing (packages util-linux and iproute2; ./dev test installs them)" >&2
        exit 1
    fi
done

# Root makes the namespace directly; anyone else in a user namespace of their
# own that maps them to themselves, keeping the capabilities only until lo is up.
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh "$0" --inside "$@"
fi
if unshare -c -n --keep-caps true 2>/dev/null; then
    exec unshare -c -n --keep-caps sh "$0" --inside "$@"
fi
echo "loopback-only: cannot make a network namespace (unshare -n, unshare -c -n):" >&2
unshare -c -n --keep-caps true >&2 || true
exit 1
