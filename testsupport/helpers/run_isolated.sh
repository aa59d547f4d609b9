#!/bin/sh
# Runs a test or benchmark program in a world of its own, so that any number
# of runs and the user's running programs share one machine and one user: a
# fresh home (the XDG base folders unset, so they fall below it), a fresh
# runtime folder, where the registry's sockets live, and a semaphore
# namespace no other live run of this user has. Child processes inherit all
# of it. The folder goes when the program ends.
#   run_isolated.sh <program> [arguments...]
#
# The namespace is "<stem>-<slot>": the stem is the QUORVEL_IPC_NAMESPACE the
# caller set (else the program's name), so logs still say which suite it is;
# the slot is the lowest number whose lock file in /tmp/quorvel-test-slots-<uid>
# no live run holds. The semaphore sets the programs make outlive them, so a
# namespace new every run would leave a dozen sets in the kernel each time
# until the user's limit ran out; the slots let later runs take them over.
set -u

stem=${QUORVEL_IPC_NAMESPACE:-$(basename "$1")}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qvrun-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# The slots are the user's across every checkout and TMPDIR, as the semaphores are.
slots=/tmp/quorvel-test-slots-$(id -u)
mkdir -m 700 "$slots" 2>/dev/null
if [ -d "$slots" ] && [ ! -L "$slots" ] && [ -O "$slots" ] && command -v flock >/dev/null 2>&1; then
  slot=0
  # The lock stays with this shell's descriptor 9 until it ends.
  until exec 9>>"$slots/$stem.$slot" && flock -n 9; do
    slot=$((slot + 1))
  done
  namespace="$stem-$slot"
else
  namespace="$stem-$$-${scratch##*-}"
fi

# X clients find their cookie in the home when XAUTHORITY names none.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" QUORVEL_IPC_NAMESPACE="$namespace"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR" || exit 1

# In the foreground, so the program keeps the signal dispositions it was
# given, and without the lock's descriptor.
"$@" 9>&-
status=$?
exit "$status"
