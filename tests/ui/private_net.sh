# shellcheck shell=bash
# Sourced by the UI test scripts before anything else. The program's ports
# are fixed (UDP 6811, TCP 6801) and Wine binds the discovery responder to
# every address, so another program on this machine holding one of them on
# any loopback address makes the tests fail. Where it can, the script runs
# again inside a network namespace of its own that holds only a loopback
# interface; where it cannot, it says so and shares the machine's ports.
#   run_in_private_net "$0" "$@"
run_in_private_net() {
  [ -n "${ORV_PRIVATE_NET:-}" ] && return 0
  if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    export ORV_PRIVATE_NET=1
    exec unshare -n bash -c 'ip link set lo up && exec bash "$@"' bash "$@"
  fi
  echo "note: no network namespace of our own; sharing this machine's ports" >&2
}
