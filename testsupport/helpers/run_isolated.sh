#!/bin/sh
# Runs a test or benchmark program in a world of its own, so that any number
# of runs and the user's running programs share one machine and one user: a
# fresh home (the XDG base folders unset, so they fall below it), a fresh
# runtime folder, where the registry's sockets live, and a semaphore
# namespace unique to this run. The namespace keeps the one the caller set
# (else the program's name) as its stem, so logs still say which suite it
# is. Child processes inherit all of it. The folder goes when the program ends.
#   run_isolated.sh <program> [arguments...]
set -u

stem=${QUORVEL_IPC_NAMESPACE:-$(basename "$1")}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvrun-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# X clients find their cookie in the home when XAUTHORITY names none.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export QUORVEL_IPC_NAMESPACE="$stem-$$-${scratch##*-}"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" || exit 1

# In the foreground, so the program keeps the signal dispositions it was given.
"$@"
status=$?
exit "$status"
