#!/bin/sh
# Runs a test program beside a private, unlocked keyring: gnome-keyring-daemon
# started with a test password on the session bus of the dbus-run-session this
# script runs under, with a private home, so the user's own keyring is never
# touched. The program learns through QUORVEL_TEST_KEYRING whether the keyring
# is "ready", or else why not.
#   dbus-run-session -- run_with_keyring.sh <test program> [arguments...]
set -u

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvkeyring-XXXXXX") || exit 1
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

secrets_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  status="no private session bus: run this under dbus-run-session"
elif ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  status="gnome-keyring-daemon is not installed"
else
  # A keyring service the bus would start on demand gets the private home too.
  dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR \
    >/dev/null 2>&1
  printf '%s' 'quorvel-test-keyring' \
    | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/daemon.log" 2>&1 &
  daemon=$!
  status="gnome-keyring-daemon did not claim org.freedesktop.secrets within 10 s"
  for _ in $(seq 100); do
    if secrets_owned; then
      status=ready
      break
    fi
    if ! kill -0 "$daemon" 2>/dev/null; then
      status="gnome-keyring-daemon could not start: $(tail -n 1 "$scratch/daemon.log")"
      daemon=""
      break
    fi
    sleep 0.1
  done
fi

QUORVEL_TEST_KEYRING="$status" "$@"
